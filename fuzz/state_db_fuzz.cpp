// The state-database readers (Copilot Chat, Cursor chat, Cursor composer,
// the generic walker), each reading its file through a snapshot. The first
// byte picks the input's shape: even, the rest is the database file itself;
// odd, the rest is rows "key \x1f value" separated by \x1e, stored in both
// ItemTable and cursorDiskKV of a fresh database, so that the readers get
// past SQLite to the values.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "sources/editors/copilot_chat.h"
#include "sources/editors/cursor.h"
#include "sources/editors/cursor_composer.h"
#include "sources/generic/generic.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

void build_db(const fs::path& path, std::string_view rows) {
  std::error_code ec;
  fs::remove(path, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
               "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* items = nullptr;
  sqlite3_stmt* kv = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &items, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO cursorDiskKV VALUES (?, ?)", -1, &kv, nullptr);
  while (!rows.empty()) {
    size_t end = rows.find('\x1e');
    std::string_view row = rows.substr(0, end);
    rows = end == std::string_view::npos ? std::string_view{} : rows.substr(end + 1);
    size_t sep = row.find('\x1f');
    std::string_view key = row.substr(0, sep);
    std::string_view value = sep == std::string_view::npos ? std::string_view{} : row.substr(sep + 1);
    for (sqlite3_stmt* st : {items, kv}) {
      sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(items);
  sqlite3_finalize(kv);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

template <typename F>
void tolerate_database_errors(F&& read) {
  try {
    read();
  } catch (const sources::SqliteError&) {
    // A database that fails while it is read is reported, not a fault.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path scratch = fuzz::work_dir() / "scratch";
  fs::create_directories(scratch);
  ::setenv("QUORVEL_SCRATCH_DIR", scratch.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const fs::path folder = fuzz::work_dir() / "ws";
  const fs::path db = folder / "state.vscdb";
  if (data[0] % 2 == 0) {
    fuzz::put_file("ws/state.vscdb", rest);
  } else {
    fs::create_directories(folder);
    build_db(db, rest);
  }
  tolerate_database_errors([&] { (void)sources::parse_copilot_chat_db(db, "vscode", "/work/project", "abc123"); });
  tolerate_database_errors([&] { (void)sources::parse_cursor_db(db, "cursor", std::nullopt, "abc123"); });
  tolerate_database_errors([&] { (void)sources::parse_cursor_composer_db(db, "cursor"); });
  tolerate_database_errors([&] { (void)sources::parse_generic_dir(folder, "generic", "vscode"); });
  return 0;
}
