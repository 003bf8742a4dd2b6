// Builds small state.vscdb files for the database readers' tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// Writes an ItemTable with the same schema the editors use, rows in the
// given order; values are stored as blobs like the editors do, or as text.
inline void write_state_db(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& rows, bool as_text = false) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ItemTable (key, value) VALUES (?, ?)", -1, &st, nullptr), SQLITE_OK);
  for (const auto& [key, value] : rows) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (as_text) {
      sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Overwrites the file's bytes from `from` (a fraction of its size) to the
// end with garbage, so that a read fails part-way through the rows.
inline void damage_tail(const std::filesystem::path& path, double from) {
  auto size = std::filesystem::file_size(path);
  auto start = static_cast<std::streamoff>(static_cast<double>(size) * from);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(start);
  std::string junk(static_cast<size_t>(size) - static_cast<size_t>(start), '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Files left in a folder (the scratch parent in tests), recursively.
inline size_t count_files(const std::filesystem::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) ++n;
  }
  return n;
}

}  // namespace quorvel::testing
