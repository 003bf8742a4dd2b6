/*
 * Finds chat-shaped data in any JSON file or state.vscdb below a folder. find_files sorts the
 * search results into JSON files and databases. Each JSON document, and each ItemTable row whose
 * key holds a chat word, goes through walk. walk looks for an object holding an array of
 * message-like entries and turns it into a Session with generic_turns. item_table_rows is the row
 * reader shared with the workspace database reader: it skips rows that cannot hold JSON text and
 * parses a value only after the key filter accepts its row.
 */
#include "sources/generic/generic.h"

#include <sys/stat.h>

#include <array>
#include <string>
#include <utility>

#include "model/file_budget.h"
#include "model/file_search.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "platform/os.h"
#include "security/scratch.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// walk's depth limit: the top value is level 0, and anything at level 11 or deeper is not looked
// at.
constexpr int kMaxLevel = 10;
// looks_like_messages inspects at most this many leading entries.
constexpr size_t kLookAlikeEntries = 3;
constexpr std::string_view kJsonSuffix = ".json";
constexpr std::string_view kDatabaseName = "state.vscdb";
// Matched as substrings, not whole words: "container.detail" passes on its "ai".
constexpr std::array<std::string_view, 4> kKeyWords{"chat", "message", "conversation", "ai"};
// Tried in this order; the first array that yields turns makes the session.
constexpr std::array<std::string_view, 6> kArrayKeys{"messages", "conversation", "history",
                                                     "turns",    "requests",     "interactions"};
constexpr std::array<std::string_view, 5> kLookAlikeKeys{"role", "type", "text", "content", "message"};

// JSON files and databases below a folder, in the order of the recursive
// file search.
struct FoundFiles {
  std::vector<fs::path> json;
  std::vector<fs::path> databases;
};

FoundFiles find_files(const fs::path& root, std::string_view source) {
  FoundFiles found;
  search_files(source, root, [&](const fs::path& file, std::string_view name) {
    // The suffix test is case-sensitive, so "upper.JSON" is not collected.
    if (name_ends_with(name, kJsonSuffix)) {
      found.json.push_back(file);
    } else if (name_equals(name, kDatabaseName)) {
      found.databases.push_back(file);
    }
  });
  return found;
}

bool key_is_chatty(std::string_view key) {
  const std::string low = lower(key);
  for (std::string_view word : kKeyWords) {
    if (low.find(word) != std::string::npos) return true;
  }
  return false;
}

// Each field takes the first non-empty value among its keys. An id of "" with a sessionId of "s-1"
// gives "s-1", a numeric id 42 gives "42", and with no id at all the id falls back to id_hint. The
// fourth field is left empty.
Session make_session(json::Element obj, std::string_view id_hint, std::string_view source, std::string_view editor,
                     std::vector<Turn> turns) {
  json::Opt id = json::first_non_empty(obj, {"id", "sessionId"});
  return Session{
      std::string(source),
      std::string(editor),
      json::text_form(json::first_non_empty(obj, {"workspace", "workspaceDirectory"})),
      std::nullopt,
      json::is_empty(id) ? std::string(id_hint) : json::text_form(id).value_or(std::string()),
      json::text_form(json::first_non_empty(obj, {"title", "name"})),
      to_iso(json::first_non_empty(obj, {"createdAt", "timestamp"})),
      std::move(turns),
  };
}

void walk(json::Element v, int level, std::string_view id_hint, std::string_view source, std::string_view editor,
          std::vector<Session>& out) {
  // A session wrapped in 10 alternating objects and arrays sits at level 10 and is found; one more
  // wrapper puts it at 11 and it is not.
  if (level > kMaxLevel) return;
  switch (json::kind(v)) {
    case json::Kind::Map: {
      // Once an array gives turns, the object becomes a session and none of its values are walked,
      // so a session nested inside a found one is not reported. An array that passes the
      // look-alike test but gives no turns falls through to the next key.
      for (std::string_view key : kArrayKeys) {
        json::Opt arr = json::get(v, key);
        if (!json::is_array(arr)) continue;
        json::Array entries = json::array_of(*arr);
        if (entries.size() == 0 || !looks_like_messages(entries)) continue;
        std::vector<Turn> turns = detail::generic_turns(entries);
        if (turns.empty()) continue;
        out.push_back(make_session(v, id_hint, source, editor, std::move(turns)));
        return;
      }
      // With no chat array here, every field is walked one level deeper in document order, so
      // sibling sessions are found depth first.
      for (auto field : json::object_of(v)) walk(field.value, level + 1, id_hint, source, editor, out);
      return;
    }
    case json::Kind::List:
      for (json::Element e : json::array_of(v)) walk(e, level + 1, id_hint, source, editor, out);
      return;
    default:
      return;
  }
}

struct Statement {
  // Finalized on every exit from item_table_rows, including a throw; finalizing a null statement
  // does nothing.
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

// Reads through the blob accessor, so text and blob values come back as the same stored bytes.
// NULL or zero length gives an empty view, and the view is only good until the next step.
std::string_view column_text(sqlite3_stmt* st, int col) {
  const void* data = sqlite3_column_blob(st, col);
  const int size = sqlite3_column_bytes(st, col);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

}  // namespace

bool looks_like_messages(json::Array entries) {
  size_t seen = 0;
  for (json::Element e : entries) {
    // seen counts the entries looked at: after entries 0, 1 and 2 it equals 3 and the loop stops.
    if (seen++ == kLookAlikeEntries) break;
    if (!json::is_object(e)) continue;
    for (std::string_view key : kLookAlikeKeys) {
      // Presence of the key is enough, so {"role": null} counts.
      if (json::has(e, key)) return true;
    }
  }
  return false;
}

namespace detail {

std::vector<Turn> generic_turns(json::Array entries) {
  std::vector<Turn> turns;
  for (json::Element e : entries) {
    if (!json::is_object(e)) continue;
    std::string role;
    json::Opt stored_role = json::get(e, "role");
    // A role that is present but empty, such as "", is treated as absent; a numeric role such as 2
    // becomes "2".
    if (!json::is_empty(stored_role)) {
      role = json::text_form(stored_role).value_or(std::string());
    } else if (json::has(e, "humanMessage") || json::has(e, "userMessage")) {
      std::string user = extract_text(json::first_non_empty(e, {"humanMessage", "userMessage"}));
      std::string answer = extract_text(json::first_non_empty(e, {"assistantMessage", "aiMessage", "response"}));
      if (!user.empty()) turns.push_back(Turn{"user", std::move(user), std::nullopt, std::nullopt, {}});
      if (!answer.empty()) turns.push_back(Turn{"assistant", std::move(answer), std::nullopt, std::nullopt, {}});
      continue;
    } else {
      role = "user";
    }
    // The first non-empty member is chosen before its text is extracted, so a content that yields
    // no text hides a later "text".
    std::string text = extract_text(json::first_non_empty(e, {"content", "text", "message"}));
    if (text.empty()) continue;
    // to_iso gets the timestamp as found; a string such as "yesterday" comes through unchanged.
    turns.push_back(Turn{std::move(role), std::move(text), to_iso(json::get(e, "timestamp")), std::nullopt, {}});
  }
  return turns;
}

std::vector<Session> generic_extract(json::Element value, std::string_view id_hint, std::string_view source,
                                     std::string_view editor) {
  std::vector<Session> out;
  walk(value, 0, id_hint, source, editor, out);
  return out;
}

}  // namespace detail

void item_table_rows(sqlite3* db, const RowFn& on_row) { item_table_rows(db, on_row, nullptr); }

void item_table_rows(sqlite3* db, const RowFn& on_row, const KeyFilter& wanted) {
  Statement q;
  // A failed prepare, as when there is no ItemTable or the file is not a database, gives no rows
  // rather than an error.
  if (sqlite3_prepare_v2(db, "SELECT key, value FROM ItemTable", -1, &q.st, nullptr) != SQLITE_OK) return;
  json::Reader reader;
  for (;;) {
    const int rc = sqlite3_step(q.st);
    if (rc == SQLITE_DONE) return;
    // Any step result other than a row or done, such as a damaged page or an interrupt, throws
    // with SQLite's message.
    if (rc != SQLITE_ROW) throw SqliteError(sqlite3_errmsg(db));
    // Keys that are not text and values stored as numbers are not chat data;
    // such rows are passed over rather than failing the whole database.
    if (sqlite3_column_type(q.st, 0) != SQLITE_TEXT) continue;
    const int value_type = sqlite3_column_type(q.st, 1);
    if (value_type != SQLITE_TEXT && value_type != SQLITE_BLOB) continue;
    const std::string_view key = column_text(q.st, 0);
    // A key that is not valid UTF-8 is passed over.
    if (!simdjson::validate_utf8(key.data(), key.size())) continue;
    // Decided before the value is validated and parsed, its main cost.
    if (wanted && !wanted(key)) continue;
    // The reader refuses text that is not valid UTF-8 or begins with a
    // byte-order mark, the same for stored text and stored bytes.
    const std::string_view stored = column_text(q.st, 1);
    // An empty text or blob value passes the type check but is skipped here, before parsing.
    if (stored.empty()) continue;
    json::Opt value = reader.parse(stored);
    if (!value) continue;
    on_row(key, *value);
  }
}

std::vector<Session> parse_generic_dir(const fs::path& folder, std::string_view source, std::string_view editor) {
  std::vector<Session> sessions;
  std::error_code ec;
  // A missing folder, or one whose existence cannot be checked, gives no sessions.
  if (!fs::exists(folder, ec)) return sessions;
  FoundFiles found = find_files(folder, source);

  json::Reader reader;
  // All JSON files are read before any database, so sessions from files come before sessions from
  // databases.
  for (const fs::path& file : found.json) {
    if (pass_over_file(source, file)) continue;
    read_store_file(
        source, file,
        [&] {
          // Files above kMaxGenericJsonBytes are not parsed; a file of exactly that size is.
          json::Opt doc = reader.parse_file(file, kMaxGenericJsonBytes);
          // Any JSON file below the folder is looked at, most of them no
          // chat at all: only one that cannot be read is a loss.
          if (!doc) {
            if (const std::string& why = reader.load_error(); !why.empty()) report_file_unreadable(source, file, why);
            return;
          }
          // The file's stem, such as "deep" for deep.json, becomes the id of sessions that carry
          // none of their own.
          const std::string hint = file.stem().string();
          for (Session& s : detail::generic_extract(*doc, hint, source, editor)) {
            s.origin = file.string();
            sessions.push_back(std::move(s));
          }
        },
        kMaxGenericJsonBytes);
  }

  for (const fs::path& db_path : found.databases) {
    if (pass_over_database(source, db_path)) continue;
    // Each snapshot goes out of scope at the end of its iteration, before the next database is
    // copied.
    security::CopiedDb snapshot(db_path);
    if (!snapshot) {
      if (!snapshot.failure().empty()) report_file_unreadable(source, db_path, snapshot.failure());
      continue;
    }
    if (auto why = snapshot.not_a_table("ItemTable")) {
      report_file_unreadable(source, db_path, *why);
      continue;
    }
    // Row ids take the form "<folder>:<key>", such as "ws1:ChatHistory" for a database in ws1.
    const std::string folder_name = db_path.parent_path().filename().string();
    item_table_rows(
        snapshot.connection(),
        [&](std::string_view key, json::Element value) {
          std::string hint = folder_name;
          hint += ':';
          hint += key;
          for (Session& s : detail::generic_extract(value, hint, source, editor)) {
            // Uses the same "<database> (<key>)" form as row_origin.
            s.origin = db_path.string() + " (" + std::string(key) + ")";
            sessions.push_back(std::move(s));
          }
        },
        key_is_chatty);
  }
  return sessions;
}

}  // namespace quorvel::sources
