// The private scratch directory, overwrite-then-delete, and scoped read-only
// snapshots of SQLite databases.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>

namespace quorvel::security {

// The process's scratch directory, made on first use (and again if it has
// vanished). Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path scratch_dir();

// Overwrites a file with random bytes, then removes it; a link is removed
// without touching its target. Never throws.
void secure_unlink(const std::filesystem::path& path) noexcept;

// secure_unlink for every file below the folder, then removes the folder.
void secure_rmtree(const std::filesystem::path& path) noexcept;

// Wipes the scratch directory and forgets it. Registered as an exit hook.
void _atexit_sweep() noexcept;

// A read-only snapshot of one database (with its -wal and -shm companions)
// in the scratch directory, wiped when the object goes away.
class CopiedDb {
 public:
  explicit CopiedDb(const std::filesystem::path& db_path);
  ~CopiedDb();
  CopiedDb(const CopiedDb&) = delete;
  CopiedDb& operator=(const CopiedDb&) = delete;

  // False when the copy or the opening failed: then there is no database.
  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* connection() const { return db_; }
  const std::filesystem::path& path() const { return snapshot_; }

 private:
  sqlite3* db_ = nullptr;
  std::filesystem::path snapshot_;
  bool made_snapshot_ = false;
  bool made_wal_ = false;
  bool made_shm_ = false;
};

}  // namespace quorvel::security
