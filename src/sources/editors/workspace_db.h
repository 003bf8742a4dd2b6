// The one reader of a workspace's state.vscdb: a snapshot, its ItemTable
// rows, and the searches that turn rows into records.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// What one parser of the database reads: the rows whose lower-cased key
// contains one of its words, each searched for the records it holds.
struct WorkspaceDbParser {
  std::string_view source;  // the source key of the records it makes
  std::span<const std::string_view> key_words;
  // Appends the records found in one row's value; `key` as stored.
  void (*search)(json::Element value, std::string_view key, std::string_view editor,
                 const std::optional<std::string>& workspace, std::string_view workspace_hash,
                 std::vector<Session>& out);
};

// One row read for what it says about records kept elsewhere (a session
// index, the list of composers): `take` gets the value of the row whose
// key is exactly `key`, during the same pass as the parsers.
struct WorkspaceDbRow {
  std::string_view key;
  std::function<void(json::Element value)> take;
};

// "<database> (<key>)": where a record of a database row was read.
std::string row_origin(const std::filesystem::path& db, std::string_view key);

// Whether the key, in ASCII lower case, contains one of the words.
bool key_has_word(std::string_view key, std::span<const std::string_view> words);

// The records of each parser in turn (all of the first one's, then the
// next one's), read over one snapshot of the database: what separate passes
// give, in the same order, with one copy of the database; the rows asked
// for are handed over on the way. A database that cannot be snapshotted or
// whose ItemTable is no table is told to the loss report with the reason,
// under the last parser's source; a database error met while reading
// throws SqliteError with the reason.
std::vector<Session> read_workspace_db(const std::filesystem::path& db_path,
                                       std::initializer_list<WorkspaceDbParser> parsers, std::string_view editor,
                                       const std::optional<std::string>& workspace, std::string_view workspace_hash,
                                       std::span<const WorkspaceDbRow> rows = {});

}  // namespace quorvel::sources
