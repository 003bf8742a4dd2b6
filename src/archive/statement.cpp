/*
 * Adapts SQLite's C interface for the archive. fail maps a result code to ArchiveDamaged or
 * ArchiveError, and exec runs SQL that yields no rows. Query is one use of a prepared statement;
 * it resets the statement and clears its bindings when it ends. StatementCache prepares each SQL
 * literal once, on first use, and finalizes them all when it is destroyed. OwnStatement owns a
 * single statement, so a loop can step it while cached statements are used inside the loop. Each
 * of these objects keeps the archive path by reference for error messages, so the path must
 * outlive them.
 */
#include "archive/statement.h"

#include <fmt/format.h>

#include "archive/errors.h"

namespace quorvel::archive::detail {

void fail(sqlite3* db, int rc, const std::filesystem::path& path, std::string_view doing) {
  // Extended result codes keep the primary code in their low eight bits; for example,
  // SQLITE_CORRUPT_VTAB reduces to SQLITE_CORRUPT.
  const int primary = rc & 0xFF;
  std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    if (db != nullptr) {
      // What was committed before stays in the WAL file rather than be
      // copied into a file known to be damaged.
      sqlite3_wal_autocheckpoint(db, 0);
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    throw ArchiveDamaged(fmt::format(
        "The archive {} is damaged ({}). It was left as it is: move it aside to start a new archive, or put back a "
        "copy.",
        path.string(), why));
  }
  throw ArchiveError(fmt::format("The archive {} could not be used while {}: {}", path.string(), doing, why));
}

void exec(sqlite3* db, const std::filesystem::path& path, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, path, "writing it");
}

Query::~Query() {
  // Reset puts the statement back at its start, so the next use of the same cached statement steps
  // from the first row.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Query& Query::bind(int i, const std::optional<std::string>& text) {
  if (text) return bind(i, std::string_view(*text));
  sqlite3_bind_null(stmt_, i);
  return *this;
}

Query& Query::bind(int i, std::int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}

Query& Query::bind(int i, std::optional<std::int64_t> value) {
  if (value) return bind(i, *value);
  sqlite3_bind_null(stmt_, i);
  return *this;
}

Query& Query::bind_blob(int i, std::string_view bytes) {
  sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_STATIC);
  return *this;
}

bool Query::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail never returns, so every code other than a row or done ends in an exception.
  fail(db_, rc, path_, "reading or writing it");
}

void Query::run() {
  while (step()) {
  }
}

std::int64_t Query::int_at(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Query::text_at(int col) const {
  // Bytes, not text: a stored text comes back exactly, NULs included.
  const void* p = sqlite3_column_blob(stmt_, col);
  // The size is asked for after the pointer, the order SQLite documents. A NULL or empty value
  // gives a null pointer and so an empty string.
  const int n = sqlite3_column_bytes(stmt_, col);
  return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Query::optional_text_at(int col) const {
  if (null_at(col)) return std::nullopt;
  return text_at(col);
}

bool Query::null_at(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

StatementCache::~StatementCache() {
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
}

Query StatementCache::use(const char* sql) {
  // The key is the pointer, not the text. The same SQL at two addresses is prepared twice, and two
  // Queries made from one literal at the same time share one statement.
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, path_, "preparing a statement");
    it = prepared_.emplace(sql, stmt).first;
  }
  return {it->second, db_, path_};
}

OwnStatement::OwnStatement(sqlite3* db, const std::filesystem::path& path, const char* sql) : db_(db), path_(path) {
  int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, path_, "preparing a statement");
}

OwnStatement::~OwnStatement() { sqlite3_finalize(stmt_); }

}  // namespace quorvel::archive::detail
