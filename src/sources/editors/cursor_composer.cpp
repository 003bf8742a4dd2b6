#include "sources/editors/cursor_composer.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "model/json.h"
#include "model/read_report.h"
#include "model/text.h"
#include "security/scratch.h"
#include "sources/editors/cursor.h"
#include "sources/editors/workspace_db.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace {

constexpr std::string_view kSource = "cursor";
constexpr std::string_view kComposerPrefix = "composerData:";
constexpr std::string_view kBubblePrefix = "bubbleId:";
constexpr std::string_view kComposerTable = "cursorDiskKV";

// The row's value as an object; a value that is not JSON at all is a
// message or conversation lost, and told.
json::Opt stored_object(json::Reader& reader, std::string_view stored) {
  auto value = reader.parse(stored);
  if (!value) report_broken_records(kSource, "row");
  return json::is_object(value) ? value : std::nullopt;
}

// One prepared range query; the bound texts are copied by SQLite.
class RangeQuery {
 public:
  explicit RangeQuery(sqlite3* db) : db_(db) {
    if (sqlite3_prepare_v2(db, kCursorKvRangeSql.data(), static_cast<int>(kCursorKvRangeSql.size()), &st_, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
    }
  }
  ~RangeQuery() { sqlite3_finalize(st_); }
  RangeQuery(const RangeQuery&) = delete;
  RangeQuery& operator=(const RangeQuery&) = delete;

  explicit operator bool() const { return st_ != nullptr; }

  // Starts over on the keys that begin with `prefix` followed by `sep`:
  // from prefix+sep up to, not including, prefix+(sep+1).
  void start(const std::string& prefix, char sep) {
    sqlite3_reset(st_);
    std::string lo = prefix + sep;
    std::string hi = prefix + static_cast<char>(sep + 1);
    sqlite3_bind_text(st_, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st_, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_TRANSIENT);
  }

  // The next row whose key is text and whose value is stored as text or
  // bytes; false at the end. A database error throws.
  bool next(std::string_view& key, std::string_view& value) {
    for (;;) {
      const int rc = sqlite3_step(st_);
      if (rc == SQLITE_DONE) return false;
      if (rc != SQLITE_ROW) throw SqliteError(sqlite3_errmsg(db_));
      if (sqlite3_column_type(st_, 0) != SQLITE_TEXT) continue;
      const int type = sqlite3_column_type(st_, 1);
      if (type != SQLITE_TEXT && type != SQLITE_BLOB) continue;
      key = column(0);
      value = column(1);
      return true;
    }
  }

 private:
  std::string_view column(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    const int n = sqlite3_column_bytes(st_, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view{};
  }

  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// The turns of one composer's bubble rows, in the order of its headers list;
// bubbles the headers do not name follow, in key order, so that nothing
// stored is lost.
std::vector<Turn> bubble_turns(RangeQuery& bubbles, json::Reader& reader, const std::string& composer_id,
                               const json::Opt& headers) {
  struct Fetched {
    std::string bubble_id;
    std::optional<Turn> turn;
    bool used = false;
  };
  std::vector<Fetched> fetched;
  std::unordered_map<std::string, size_t> by_id;

  const std::string prefix = std::string(kBubblePrefix) + composer_id;
  bubbles.start(prefix, ':');
  std::string_view key;
  std::string_view stored;
  while (bubbles.next(key, stored)) {
    if (stored.empty()) continue;
    auto value = stored_object(reader, stored);
    if (!value) continue;
    std::string bubble_id(key.substr(prefix.size() + 1));
    by_id.emplace(bubble_id, fetched.size());
    fetched.push_back(Fetched{std::move(bubble_id), cursor_turn(*value, true)});
  }

  std::vector<Turn> turns;
  if (json::is_array(headers)) {
    for (auto header : json::array_of(*headers)) {
      auto id = json::get(header, "bubbleId");
      if (!json::is_text(id)) continue;
      auto found = by_id.find(std::string(json::text(id)));
      if (found == by_id.end()) continue;
      Fetched& f = fetched[found->second];
      if (f.used) continue;
      f.used = true;
      if (f.turn) turns.push_back(std::move(*f.turn));
    }
  }
  for (auto& f : fetched) {
    if (!f.used && f.turn) turns.push_back(std::move(*f.turn));
  }
  return turns;
}

std::vector<Turn> inline_turns(const json::Opt& conversation) {
  std::vector<Turn> turns;
  if (!json::is_array(conversation)) return turns;
  for (auto entry : json::array_of(*conversation)) {
    if (!json::is_object(entry)) continue;
    if (auto turn = cursor_turn(entry, true)) turns.push_back(std::move(*turn));
  }
  return turns;
}

// Appends the composers of the database; false when it is not a database
// or has no cursorDiskKV table. A database error throws.
bool composers_of(sqlite3* db, std::string_view editor, std::vector<Session>& out) {
  RangeQuery composers(db);
  RangeQuery bubbles(db);
  if (!composers || !bubbles) return false;

  // Two readers: the composer's document must outlive the parsing of its
  // bubbles.
  json::Reader composer_reader;
  json::Reader bubble_reader;
  const std::string prefix(kComposerPrefix.substr(0, kComposerPrefix.size() - 1));
  composers.start(prefix, ':');
  std::string_view key;
  std::string_view stored;
  while (composers.next(key, stored)) {
    if (stored.empty()) continue;
    auto value = stored_object(composer_reader, stored);
    if (!value) continue;
    const std::string composer_id(key.substr(kComposerPrefix.size()));

    Session s;
    s.source = std::string(kSource);
    s.editor = std::string(editor);
    // The id workspaces name the composer by, which the row's key repeats.
    auto id = json::get(*value, "composerId");
    s.session_id = json::is_empty(id) ? composer_id : json::text_form(id).value_or("");
    s.title = json::text_form(json::first_non_empty(*value, {"name", "title"}));
    s.created = to_iso(json::get(*value, "createdAt"));
    // Current rows list their messages as headers and keep each message in a
    // row of its own; older rows hold them inline.
    s.turns = bubble_turns(bubbles, bubble_reader, composer_id, json::get(*value, "fullConversationHeadersOnly"));
    if (s.turns.empty()) s.turns = inline_turns(json::get(*value, "conversation"));
    out.push_back(std::move(s));
  }
  return true;
}

}  // namespace

std::vector<Session> read_composers(sqlite3* db, std::string_view editor) {
  std::vector<Session> out;
  composers_of(db, editor, out);
  return out;
}

std::filesystem::path composer_db_path(const std::filesystem::path& user_dir) {
  return user_dir / "globalStorage" / "state.vscdb";
}

std::vector<Session> parse_cursor_composer_db(const std::filesystem::path& db_path, std::string_view editor) {
  security::CopiedDb snapshot(db_path);
  if (!snapshot) {
    if (!snapshot.failure().empty()) report_file_unreadable(kSource, db_path, snapshot.failure());
    return {};
  }
  if (auto why = snapshot.not_a_table(kComposerTable)) {
    report_file_unreadable(kSource, db_path, *why);
    return {};
  }
  std::vector<Session> sessions;
  try {
    if (!composers_of(snapshot.connection(), editor, sessions)) return {};
  } catch (const SqliteError& e) {
    // A statement stopped by the budget says so, not merely "interrupted".
    throw SqliteError(snapshot.explain(e.what()));
  }
  // Every composer a workspace names has now been looked for here.
  report_store_read(db_path);
  for (Session& s : sessions) s.origin = row_origin(db_path, std::string(kComposerPrefix) + s.session_id);
  return sessions;
}

}  // namespace quorvel::sources
