// The private scratch directory, overwrite-then-delete, and scoped read-only
// snapshots of SQLite databases.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::security {

// The process's scratch directory, made on first use (and again if it has
// vanished) and locked for as long as the process holds it. Throws
// std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path scratch_dir();

// Wipes the scratch directories that runs of this user which ended without
// their exit sweep (killed) left in the places this storage uses: the
// configured parent, the RAM-backed folder and the temporary folder. A
// directory whose process still runs holds its lock and is left alone.
// Never throws.
void sweep_leftovers() noexcept;

// A database whose copies do not fit where snapshots may go. Not swallowed
// into "no database": the reader of the target lets it through, so that the
// run reports the target instead of reading it as empty.
class NoRoom : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receives the one-line notices meant for the person running the program
// (plain text; the caller decides how to show it). Without a handler they
// are dropped.
void set_notice_handler(std::function<void(std::string_view)> handler);

// Free bytes for this process on the file system that holds the path; no
// value when unknown. Replaceable for tests; an empty function restores the
// real query.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

// Overwrites a file with random bytes, then removes it; a link, and a file
// that has other names, is removed without touching its bytes. Never throws.
void secure_unlink(const std::filesystem::path& path) noexcept;

// secure_unlink for every file below the folder, then removes the folder.
void secure_rmtree(const std::filesystem::path& path) noexcept;

// Wipes the scratch directory and forgets it. Registered as an exit hook.
void sweep_scratch() noexcept;

// A read-only snapshot of one database in the scratch directory, wiped when
// the object goes away. The snapshot is taken with SQLite's backup from a
// read-only connection to the source, so a writer busy in the source never
// tears it; where SQLite cannot read the source in place without creating
// files beside it (a WAL database without its -wal or -shm), the file and
// its companions are copied and the copy is checked instead. Every
// statement run on the snapshot stops after a time budget. When the
// RAM-backed scratch file system has too little room for the copies, the
// snapshot is taken in a private directory of the same kind under the
// system's temporary folder, swept with the scratch directory; the first
// such move of a run sends one notice. A parent named by
// QUORVEL_SCRATCH_DIR is never left for another place.
class CopiedDb {
 public:
  // Throws NoRoom when the copies fit nowhere they may go; every other
  // failure gives no database, and failure() says why.
  explicit CopiedDb(const std::filesystem::path& db_path);
  ~CopiedDb();
  CopiedDb(const CopiedDb&) = delete;
  CopiedDb& operator=(const CopiedDb&) = delete;

  // False when the copy or the opening failed: then there is no database.
  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* connection() const { return db_; }
  const std::filesystem::path& path() const { return snapshot_; }

  // Why there is no database; empty when there is one, and when the source
  // does not exist.
  const std::string& failure() const { return failure_; }

  // Why the name is not a plain table of the database, when the schema
  // holds it as something else (a view, a virtual table); no value when it
  // is a table or is not there at all.
  std::optional<std::string> not_a_table(std::string_view name) const;

  // The reason to show for a failed statement: the budget when it stopped
  // the statement, SQLite's message otherwise.
  std::string explain(std::string_view sqlite_message) const;

 private:
  bool take(const std::filesystem::path& db_path);
  bool back_up(const std::filesystem::path& db_path, bool& fall_back);
  bool copy_files(const std::filesystem::path& db_path);
  bool open_snapshot();
  void drop_copies() noexcept;
  void wipe() noexcept;
  static int on_progress(void* self);
  static int on_statement(unsigned kind, void* self, void* statement, void* sql);

  sqlite3* db_ = nullptr;
  std::string failure_;
  std::chrono::milliseconds budget_{0};
  std::chrono::steady_clock::time_point deadline_;
  bool over_budget_ = false;
  std::filesystem::path snapshot_;
  bool made_snapshot_ = false;
  bool made_wal_ = false;
  bool made_shm_ = false;
};

// Used by tests.
namespace detail {

void set_free_space_probe(FreeSpaceProbe probe);

// The time one statement on a snapshot may run (kStatementBudget, 60 s); a
// zero duration restores it.
void set_statement_budget(std::chrono::milliseconds budget);

// Whether a folder lies on RAM-backed storage; an empty function restores
// the file-system type test.
void set_ram_backed_probe(std::function<bool(const std::filesystem::path&)> probe);

// The RAM-backed folder tried when QUORVEL_SCRATCH_DIR is unset ("/dev/shm";
// an empty path restores it).
void set_shared_memory_dir(std::filesystem::path dir);

// sweep_leftovers for one parent folder.
void sweep_leftovers_in(const std::filesystem::path& parent) noexcept;

}  // namespace detail

}  // namespace quorvel::security
