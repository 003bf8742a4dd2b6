// Cursor and Windsurf composer conversations in the editor's global
// state.vscdb, table cursorDiskKV: one `composerData:<composerId>` row per
// conversation and one `bubbleId:<composerId>:<bubbleId>` row per message.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace quorvel::sources {

// The rows whose key lies in [?1, ?2), found through the key's unique index.
// These databases reach gigabytes; rows are only ever fetched this way.
inline constexpr std::string_view kCursorKvRangeSql =
    "SELECT key, value FROM cursorDiskKV WHERE key >= ?1 AND key < ?2";

// The editor's global database, which holds the composers its workspaces
// name: <user dir>/globalStorage/state.vscdb, spelled as the composer
// database's target spells it, so that the loss report matches the two.
std::filesystem::path composer_db_path(const std::filesystem::path& user_dir);

// The composer conversations of one global database, in key order of their
// composerData rows, read through a snapshot. Source "cursor", editor label
// `editor`, no workspace; the session id is the composer's id. No records
// when the database has no cursorDiskKV table; a database that cannot be
// snapshotted or whose cursorDiskKV is no table is told to the loss report
// with the reason; a database error met while reading throws SqliteError.
// Only a database read to its end is told to the loss report as read;
// composerData and bubbleId rows that are not JSON are told too.
std::vector<Session> parse_cursor_composer_db(const std::filesystem::path& db_path, std::string_view editor);

// The same over an open connection; a database error throws SqliteError.
std::vector<Session> read_composers(sqlite3* db, std::string_view editor);

}  // namespace quorvel::sources
