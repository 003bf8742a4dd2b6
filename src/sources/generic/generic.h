// Generic chat-shape extraction over folders of JSON files and state.vscdb
// databases, plus the row reader and look-alike test the database parsers
// share.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

inline constexpr std::uint64_t kMaxGenericJsonBytes = 52'428'800;

// Sessions found in the folder's JSON files, then in its state.vscdb
// databases. A database error while rows are read propagates.
std::vector<Session> parse_generic_dir(const std::filesystem::path& folder, std::string_view source,
                                       std::string_view editor);

// Whether one of the first three entries is an object with a telling key.
bool looks_like_messages(json::Array entries);

// Streams the rows of ItemTable, one sqlite3_step at a time, handing each
// row whose value is present, valid UTF-8 and valid JSON to the callback as
// (key as stored, parsed value). The value is only valid during the call.
// No such table (or not a database) gives no rows; a database error met
// while stepping throws SqliteError.
using RowFn = std::function<void(std::string_view key, json::Element value)>;
void item_table_rows(sqlite3* db, const RowFn& on_row);

// The same rows, restricted to those whose key the filter accepts. Values of
// other keys are never validated or parsed, so a reader that wants a few
// keys does not pay for the rest of the table.
using KeyFilter = std::function<bool(std::string_view key)>;
void item_table_rows(sqlite3* db, const RowFn& on_row, const KeyFilter& wanted);

// A database failure met while reading rows.
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Used by tests.
namespace detail {

// Sessions found in one parsed value.
std::vector<Session> generic_extract(json::Element value, std::string_view id_hint, std::string_view source,
                                     std::string_view editor);

// Turns made from the entries of a chat array.
std::vector<Turn> generic_turns(json::Array entries);

}  // namespace detail

}  // namespace quorvel::sources
