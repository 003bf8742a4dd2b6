// Prepared statements of one connection, made once and reused, with every
// SQLite failure turned into the archive's errors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::archive::detail {

// Throws ArchiveDamaged for a corrupt database or a file that is not one,
// ArchiveError otherwise; the message names the archive and what was being
// done.
[[noreturn]] void fail(sqlite3* db, int rc, const std::filesystem::path& path, std::string_view doing);

// Runs statements without results (pragmas, transactions, the schema).
void exec(sqlite3* db, const std::filesystem::path& path, const std::string& sql);

// One use of a prepared statement: parameters are bound for this use only
// and cleared when it ends, so a later use never sees a text that is gone.
class Query {
 public:
  Query(sqlite3_stmt* stmt, sqlite3* db, const std::filesystem::path& path) : stmt_(stmt), db_(db), path_(path) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Parameters count from 1; texts and blobs must outlive the use.
  Query& bind(int i, std::string_view text);
  Query& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Query& bind(int i, const std::optional<std::string>& text);
  Query& bind(int i, std::int64_t value);
  Query& bind(int i, std::optional<std::int64_t> value);
  Query& bind_blob(int i, std::string_view bytes);

  // True with a row to read, false when done.
  bool step();
  // Steps a statement that gives no row.
  void run();

  std::int64_t int_at(int col) const;
  std::string text_at(int col) const;
  std::optional<std::string> optional_text_at(int col) const;
  bool null_at(int col) const;

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  const std::filesystem::path& path_;
};

// The statements of one connection, prepared on first use and kept.
class StatementCache {
 public:
  StatementCache(sqlite3* db, const std::filesystem::path& path) : db_(db), path_(path) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The SQL is a string literal: its address is the key.
  Query use(const char* sql);

 private:
  sqlite3* db_;
  const std::filesystem::path& path_;
  std::unordered_map<const char*, sqlite3_stmt*> prepared_;
};

// A statement of its own, for a loop that runs while the cached ones are
// used inside it.
class OwnStatement {
 public:
  OwnStatement(sqlite3* db, const std::filesystem::path& path, const char* sql);
  ~OwnStatement();
  OwnStatement(const OwnStatement&) = delete;
  OwnStatement& operator=(const OwnStatement&) = delete;
  Query use() { return {stmt_, db_, path_}; }

 private:
  sqlite3* db_;
  const std::filesystem::path& path_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quorvel::archive::detail
