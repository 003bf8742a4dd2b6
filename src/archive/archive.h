// The lasting archive: one SQLite database that keeps every session a sync
// has read, for good (the schema and what it promises: schema.cpp).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/errors.h"
#include "archive/ledger.h"
#include "model/records.h"

namespace quorvel::archive {

namespace detail {
class StatementCache;
}

// Looks up an environment variable; no value when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Where the archive lives unless a caller names it: QUORVEL_ARCHIVE, else
// $XDG_DATA_HOME/quorvel/archive.sqlite, else
// ~/.local/share/quorvel/archive.sqlite (HOME, else the password database).
// Empty and relative XDG_DATA_HOME values are ignored, as the XDG rules ask.
std::filesystem::path default_archive_path(const EnvLookup& env);

// The lock file beside an archive that one sync at a time holds.
std::filesystem::path lock_path(const std::filesystem::path& archive);

// The lines of SQLite's integrity check of the archive, opened read-only
// ("ok" alone when it is healthy). A file that cannot be opened as a
// database gives one line saying why.
std::vector<std::string> check(const std::filesystem::path& archive);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A time of the archive's own: UTC, ISO 8601, to the second.
std::string iso_utc(std::chrono::system_clock::time_point at);

struct SyncOptions {
  std::chrono::milliseconds lock_wait{5000};  // how long to wait for another sync to end
  Clock clock;                                // empty: the system clock
};

// One sync: started, and given to everything it stores.
struct SyncRun {
  std::int64_t id = 0;
  std::string started;
};

enum class StoreOutcome {
  New,        // not archived before
  Grown,      // turns were added after the stored ones, and nothing else changed
  Changed,    // a stored turn or the session's description changed (turns may have been added too)
  Unchanged,  // nothing to store
};

struct StoreResult {
  StoreOutcome outcome = StoreOutcome::Unchanged;
  std::size_t turns_added = 0;
  std::size_t turns_revised = 0;
};

struct StoreOptions {
  // The ledger file the session was read from (recorded in this run or
  // before): a later mark_file_seen of that file counts it as seen.
  std::optional<std::filesystem::path> file;
  // The turns continue the stored ones rather than restate the session from
  // its first turn: what a reader gives when it resumes a grown file.
  bool continues = false;
};

// A session read back, with when it was last read and since when its store
// no longer has it.
struct ArchivedSession {
  Session session;
  std::optional<std::string> gone_since;
  std::string last_seen;
};

class Archive {
 public:
  // Opens the archive for a sync, making it (folder 0700, file 0600) when
  // it is not there and bringing its schema up to date. Holds the sync lock
  // for the object's life. Throws ArchiveBusy when another sync keeps the
  // lock past the wait, ArchiveDamaged for a file that is not a sound
  // database (left untouched), ArchiveTooNew for a newer schema, and
  // ArchiveError otherwise.
  static Archive for_sync(const std::filesystem::path& path, SyncOptions options = {});

  // Opens an existing archive read-only, without the lock (a running sync's
  // committed sessions are seen). Throws as for_sync does, and ArchiveError
  // when there is no archive.
  static Archive for_reading(const std::filesystem::path& path);

  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Everything stored between its making and commit() is kept together or
  // not at all (a throw, a kill, a full disk). Without one, each store is a
  // transaction of its own; made inside another, it is part of that one.
  class Transaction {
   public:
    explicit Transaction(Archive& archive);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

   private:
    Archive& archive_;
    bool owns_ = false;
  };

  // A sync run's row, started now; everything stored names a run made here.
  SyncRun begin_run();
  void finish_run(const SyncRun& run);

  // Stores one session under its (source, session_id): new turns are
  // appended, a stored turn that now reads otherwise keeps its earlier
  // version in revisions, and stored turns the session no longer has stay.
  StoreResult store(const SyncRun& run, const Session& session, const StoreOptions& options = {});

  // The ledger's entry for the path, if it was ever recorded.
  std::optional<LedgerEntry> find_file(const std::filesystem::path& path);
  // Records (or updates) the file after reading it in this run.
  void record_file(const SyncRun& run, const LedgerEntry& entry);

  // One source file read whole or in part: its ledger entry and its
  // sessions, in one transaction.
  std::vector<StoreResult> store_file(const SyncRun& run, const LedgerEntry& entry, std::span<const Session> sessions);

  // A file the ledger found unchanged: the sessions last read from it count
  // as seen in this run, although they were not stored again. Gives how
  // many sessions that is.
  std::size_t mark_file_seen(const SyncRun& run, const std::filesystem::path& path);

  // Every ledger entry, for a sync to compare the stores with before
  // reading them.
  std::vector<LedgerEntry> ledger();

  // After files were read whole: the sessions last read from one of them
  // that this run did not see are marked gone since the run's start. Gives
  // how many were newly marked.
  std::size_t mark_gone_in_files(const SyncRun& run, std::span<const std::filesystem::path> files);

  // After complete scans of the named sources: their sessions this run did
  // not see are marked gone since the run's start (those already gone keep
  // their time). Gives how many were newly marked.
  std::size_t mark_gone(const SyncRun& run, std::span<const std::string> scanned_sources);

  // Sessions not yet marked gone whose origin the predicate finds gone (a
  // file deleted) are marked gone since the run's start, whatever the run
  // scanned: a source whose every file was deleted gives no session to
  // call it scanned. Gives how many were newly marked.
  std::size_t mark_gone_if(const SyncRun& run, const std::function<bool(std::string_view origin)>& gone);

  // Calls back with every archived session (of one source, when named),
  // one at a time in the order they were first archived. The callback may
  // move the session away; it must not write to the archive.
  void for_each_session(const std::optional<std::string>& source, const std::function<void(ArchivedSession&)>& fn);

  // The archived session of that source and id, turns and images included.
  std::optional<ArchivedSession> find_session(std::string_view source, std::string_view session_id);

  // The connection, for queries the archive does not offer (yet).
  sqlite3* connection() const { return db_; }
  const std::filesystem::path& path() const { return *path_; }

 private:
  Archive(std::filesystem::path path, SyncOptions options);

  std::string now() const;
  std::int64_t source_id(const std::string& name);
  std::optional<std::int64_t> file_id(const std::filesystem::path& path);
  void store_turn_images(std::int64_t turn_id, const Turn& turn, bool only_missing, bool& added);
  // The turns of the session with this row id, in order, with their images.
  void read_turns(std::int64_t row, Session& s);

  // Heap-held so that the statements' reference to it survives a move.
  std::unique_ptr<std::filesystem::path> path_;
  SyncOptions options_;
  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;
  std::unique_ptr<detail::StatementCache> statements_;
  std::unordered_map<std::string, std::int64_t> source_ids_;
};

}  // namespace quorvel::archive
