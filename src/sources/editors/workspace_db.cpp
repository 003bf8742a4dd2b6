/*
 * Reads one state.vscdb through a single snapshot and, in one pass over its ItemTable, runs each
 * given parser on the rows whose keys carry its words, while handing exact-key rows to their
 * takers. read_workspace_db makes the snapshot and checks ItemTable, and then read_rows streams
 * the rows. Each parser's records go to a list of their own, so the result stays grouped by parser
 * order rather than row order. A key filter built from the same words and keys means rows nobody
 * wants are never parsed.
 */
#include "sources/editors/workspace_db.h"

#include "model/read_report.h"
#include "model/text.h"
#include "security/scratch.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

// The key is lower-cased but the words are not, so only lower-case words can match;
// "Memento.Settings" becomes "memento.settings" before the substring search.
bool key_has_word(std::string_view key, std::span<const std::string_view> words) {
  const std::string lowered = ascii_lower(key);
  for (std::string_view word : words) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// For example, "/w/state.vscdb" and "chat.index" give "/w/state.vscdb (chat.index)".
std::string row_origin(const std::filesystem::path& db, std::string_view key) {
  std::string out = db.string();
  out += " (";
  out += key;
  out += ')';
  return out;
}

namespace {

constexpr std::string_view kItemTable = "ItemTable";

void read_rows(const security::CopiedDb& snapshot, const std::filesystem::path& db_path,
               std::initializer_list<WorkspaceDbParser> parsers, std::string_view editor,
               const std::optional<std::string>& workspace, std::string_view workspace_hash,
               std::span<const WorkspaceDbRow> rows, std::vector<std::vector<Session>>& found) {
  item_table_rows(
      snapshot.connection(),
      [&](std::string_view key, json::Element value) {
        // i follows the parser's position, so its records land in found[i], the list
        // read_workspace_db made for it.
        size_t i = 0;
        for (const WorkspaceDbParser& p : parsers) {
          if (key_has_word(key, p.key_words)) {
            // Only the records this call appends, from before onward, take this row as their
            // origin; records from earlier rows keep theirs.
            const size_t before = found[i].size();
            p.search(value, key, editor, workspace, workspace_hash, found[i]);
            for (size_t k = before; k < found[i].size(); ++k) found[i][k].origin = row_origin(db_path, key);
          }
          ++i;
        }
        for (const WorkspaceDbRow& row : rows) {
          // Takers match the stored key exactly, with no lower-casing, so one row may be both
          // parsed and taken.
          if (key == row.key) row.take(value);
        }
      },
      [&](std::string_view key) {
        // Accepts a key if any parser or taker would use it; every other row is passed over before
        // its value is parsed.
        for (const WorkspaceDbParser& p : parsers) {
          if (key_has_word(key, p.key_words)) return true;
        }
        for (const WorkspaceDbRow& row : rows) {
          if (key == row.key) return true;
        }
        return false;
      });
}

}  // namespace

std::vector<Session> read_workspace_db(const std::filesystem::path& db_path,
                                       std::initializer_list<WorkspaceDbParser> parsers, std::string_view editor,
                                       const std::optional<std::string>& workspace, std::string_view workspace_hash,
                                       std::span<const WorkspaceDbRow> rows) {
  // One list per parser, in the order the parsers are given.
  std::vector<std::vector<Session>> found(parsers.size());
  // A database every parser reads is told once, as the last parser's: the
  // editor's own reader where an editor adds one to Copilot's.
  const std::string_view source = (parsers.end() - 1)->source;
  security::CopiedDb snapshot(db_path);
  // A snapshot that fails without giving a reason yields an empty result with nothing reported,
  // and no taker is called.
  if (!snapshot) {
    if (!snapshot.failure().empty()) report_file_unreadable(source, db_path, snapshot.failure());
    return {};
  }
  if (auto why = snapshot.not_a_table(kItemTable)) {
    report_file_unreadable(source, db_path, *why);
    return {};
  }
  try {
    read_rows(snapshot, db_path, parsers, editor, workspace, workspace_hash, rows, found);
  } catch (const SqliteError& e) {
    // A statement stopped by the budget says so, not merely "interrupted".
    throw SqliteError(snapshot.explain(e.what()));
  }
  // The first parser's list is moved whole and the others are appended in turn: with 2 records
  // from parser 0 and 1 from parser 1, out holds those 2 and then that 1, whatever order the rows
  // came in.
  std::vector<Session> out = std::move(found.front());
  for (size_t i = 1; i < found.size(); ++i) {
    out.reserve(out.size() + found[i].size());
    for (Session& s : found[i]) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorvel::sources
