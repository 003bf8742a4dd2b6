// The private scratch directory, overwrite-then-delete, and scoped read-only
// snapshots of SQLite databases.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::security {

// The process's scratch directory, made on first use (and again if it has
// vanished). Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path scratch_dir();

// Receives the one-line notices meant for the person running the program
// (plain text; the caller decides how to show it). Without a handler they
// are dropped.
void set_notice_handler(std::function<void(std::string_view)> handler);

// Free bytes for this process on the file system that holds the path; no
// value when unknown. Replaceable for tests; an empty function restores the
// real query.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

// Overwrites a file with random bytes, then removes it; a link is removed
// without touching its target. Never throws.
void secure_unlink(const std::filesystem::path& path) noexcept;

// secure_unlink for every file below the folder, then removes the folder.
void secure_rmtree(const std::filesystem::path& path) noexcept;

// Wipes the scratch directory and forgets it. Registered as an exit hook.
void sweep_scratch() noexcept;

// A read-only snapshot of one database (with its -wal and -shm companions)
// in the scratch directory, wiped when the object goes away. When the
// scratch file system has too little room for the copies, the snapshot is
// taken in a private directory of the same kind under the system's
// temporary folder, swept with the scratch directory; the first such move
// of a run sends one notice.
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

// Used by tests.
namespace detail {

void set_free_space_probe(FreeSpaceProbe probe);

}  // namespace detail

}  // namespace quorvel::security
