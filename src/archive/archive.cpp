/*
 * Keeps chat sessions from many sources in one SQLite file, together with a ledger of the store
 * files they came from and a log of sync runs. A sync opens it through for_sync, which makes
 * private folders and file, takes an exclusive flock on a separate lock file, checks the stored
 * schema version and migrates it; readers open through for_reading, which takes no lock and needs
 * the current schema. Writes go through Transaction, which only begins and ends a transaction when
 * none is open, so store can run alone or inside store_file. The mark_gone family stamps
 * gone_since on sessions a run did not see, and for_each_session and find_session read sessions
 * back with their turns and images.
 */
#include "archive/archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "archive/digest.h"
#include "archive/schema.h"
#include "archive/statement.h"
#include "platform/os.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using detail::fail;

// Callers read it before any other call that could overwrite errno, as take_lock does before
// close.
std::string errno_text() { return std::strerror(errno); }

// Makes the missing folders above the archive private to the user; folders
// that already exist keep their mode.
void make_folders(const fs::path& dir) {
  // Walks up from dir until an existing ancestor or the root, where parent_path returns the path
  // itself; for /a/b/c with only /a present, missing is [/a/b/c, /a/b].
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Parents are made first by going through missing in reverse: /a/b, then /a/b/c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask; the folder must end up 0700
      // whatever it is.
      ::chmod(it->c_str(), 0700);
    } else if (errno != EEXIST) {
      // EEXIST is accepted because another process may make the folder between the exists check
      // and mkdir.
      throw ArchiveError(fmt::format("Cannot make the archive's folder {}: {}", it->string(), errno_text()));
    }
  }
}

// Creates the empty database file 0600 before SQLite opens it, so that no
// umask gives others a look at it; SQLite gives its -wal and -shm files the
// database's mode.
void make_private_file(const fs::path& path) {
  // O_EXCL leaves an existing archive and its mode untouched, and O_NOFOLLOW refuses a symbolic
  // link as the last part of the path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw ArchiveError(fmt::format("Cannot create the archive {}: {}", path.string(), errno_text()));
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

int take_lock(const fs::path& archive, std::chrono::milliseconds wait) {
  const fs::path lock = lock_path(archive);
  // The lock lives in its own file next to the archive; the descriptor is kept in lock_fd_ for the
  // Archive's whole life, and closing it releases the flock.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ArchiveError(fmt::format("Cannot open the archive's lock {}: {}", lock.string(), errno_text()));
  ::fchmod(fd, 0600);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polls without blocking every 50 ms until the deadline; EINTR is retried like a held lock. With
  // a wait of 0 ms, one failed try throws ArchiveBusy at once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = errno_text();
      ::close(fd);
      throw ArchiveError(fmt::format("Cannot lock the archive {}: {}", archive.string(), why));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      throw ArchiveBusy(fmt::format("another sync is running (it holds {})", lock.string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fd;
}

// Without SQLITE_OPEN_CREATE in flags a missing file is not created, which is why for_sync makes
// the file first.
sqlite3* open_connection(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is read before closing; SQLite may hand back a handle even when opening fails,
    // so it is closed in both cases.
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    // Masks the extended code down to its primary code: a corrupt file or one that is no database
    // goes to fail, any other error becomes a plain ArchiveError.
    if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) fail(nullptr, rc, path, "opening it");
    throw ArchiveError(fmt::format("Cannot open the archive {}: {}", path.string(), why));
  }
  sqlite3_extended_result_codes(db, 1);
  // A sync waits a little for a reader's checkpoint rather than fail.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// Gives 0 when the statement yields no row.
std::int64_t single_int(sqlite3* db, const fs::path& path, const char* sql) {
  detail::OwnStatement st(db, path, sql);
  auto q = st.use();
  return q.step() ? q.int_at(0) : 0;
}

// What the file holds, read before anything is written to it: a damaged
// file throws here and stays as it was.
int stored_version(sqlite3* db, const fs::path& path, bool reading) {
  // A file just made by make_private_file has no schema objects and user_version 0, so it returns
  // 0 and every migration runs.
  const std::int64_t objects = single_int(db, path, "SELECT count(*) FROM sqlite_schema");
  const auto version = static_cast<int>(single_int(db, path, "PRAGMA user_version"));
  if (version > schema_version()) {
    throw ArchiveTooNew(fmt::format(
        "The archive {} was written by a newer Quorvel (schema {}; this one knows {}). Update Quorvel to use it.",
        path.string(), version, schema_version()));
  }
  // Version 0 with tables present means the file was not made by this code, and nothing has been
  // written to it yet.
  if (version == 0 && objects > 0) {
    throw ArchiveError(fmt::format("{} is a database of another program, not a Quorvel archive; it was left as it is.",
                                   path.string()));
  }
  // A reader needs exactly the current schema, since it cannot migrate a read-only connection.
  if (reading && version < schema_version()) {
    throw ArchiveError(version == 0 ? fmt::format("{} holds no archive yet.", path.string())
                                    : fmt::format("The archive {} is of an older schema ({}); a sync brings it up "
                                                  "to date.",
                                                  path.string(), version));
  }
  return version;
}

// Each migration newer than from runs in its own transaction together with its user_version bump,
// in the order migrations() lists them; from 2 with migrations 1 to 4, only 3 and 4 run, and a
// failure in 4 leaves the file at version 3.
void migrate(sqlite3* db, const fs::path& path, int from) {
  for (const Migration& m : migrations()) {
    if (m.version <= from) continue;
    detail::exec(db, path, "BEGIN IMMEDIATE");
    try {
      detail::exec(db, path, m.sql);
      detail::exec(db, path, fmt::format("PRAGMA user_version = {}", m.version));
      detail::exec(db, path, "COMMIT");
    } catch (...) {
      // The error of ROLLBACK itself is ignored so that the migration's own exception is the one
      // rethrown.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

// t is the incoming turn and the other arguments are what is stored. A stored time with no
// incoming time is no change; an incoming time that differs from the stored one is.
bool turn_differs(const Turn& t, const std::string& role, const std::string& text,
                  const std::optional<std::string>& time, const std::optional<std::string>& model) {
  // A field the source no longer gives is not a change: the stored value
  // stays.
  return t.role != role || t.content != text || (t.timestamp && t.timestamp != time) || (t.model && t.model != model);
}

}  // namespace

// Order: QUORVEL_ARCHIVE if set and not empty, then XDG_DATA_HOME only when absolute, then HOME,
// then the platform's home folder. A relative XDG_DATA_HOME is ignored, giving
// HOME/.local/share/quorvel/archive.sqlite.
fs::path default_archive_path(const EnvLookup& env) {
  if (auto named = env("QUORVEL_ARCHIVE"); named && !named->empty()) return fs::path(*named);
  const fs::path tail = fs::path("quorvel") / "archive.sqlite";
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / tail;
  }
  auto home = env("HOME");
  const fs::path base = home && !home->empty() ? fs::path(*home) : platform::home_dir();
  return base / ".local" / "share" / tail;
}

// += appends to the whole name rather than replacing the extension: archive.sqlite becomes
// archive.sqlite.lock.
fs::path lock_path(const fs::path& archive) {
  fs::path lock = archive;
  lock += ".lock";
  return lock;
}

// Opens read-only and takes no lock. Returns the lines of SQLite's integrity_check, a single line
// when there is no file, and the error message as the last line when opening, preparing or
// stepping fails.
std::vector<std::string> check(const fs::path& archive) {
  std::error_code ec;
  if (!fs::exists(archive, ec)) return {fmt::format("no archive at {}", archive.string())};
  sqlite3* db = nullptr;
  std::vector<std::string> lines;
  int rc = sqlite3_open_v2(archive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(st, 0);
        lines.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      // DONE is turned into OK so that only a real failure adds the error line.
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
  }
  if (rc != SQLITE_OK) lines.push_back(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_close(db);
  return lines;
}

// Whole seconds in UTC, of the form YYYY-MM-DDTHH:MM:SSZ; gmtime_r fills a local tm rather than
// shared storage.
std::string iso_utc(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The path is kept on the heap, so moving an Archive moves only the pointer.
Archive::Archive(fs::path path, SyncOptions options)
    : path_(std::make_unique<fs::path>(std::move(path))), options_(std::move(options)) {}

// The moved-from object gets a null connection and lock -1, so its destructor closes neither.
Archive::Archive(Archive&& other) noexcept
    : path_(std::move(other.path_)),
      options_(std::move(other.options_)),
      db_(std::exchange(other.db_, nullptr)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      statements_(std::move(other.statements_)),
      source_ids_(std::move(other.source_ids_)) {}

Archive::~Archive() {
  // Statements go before their connection, the lock after it: the next
  // sync finds the database closed.
  statements_.reset();
  if (db_ != nullptr) sqlite3_close(db_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Order matters: folders first so the lock file can be made, the lock before the database is
// created or opened so a second sync waits or gets ArchiveBusy without touching it, and the file
// before the connection because open_connection does not create it.
Archive Archive::for_sync(const fs::path& path, SyncOptions options) {
  Archive a(path, std::move(options));
  const fs::path& p = *a.path_;
  make_folders(p.parent_path());
  a.lock_fd_ = take_lock(p, a.options_.lock_wait);
  make_private_file(p);
  a.db_ = open_connection(p, SQLITE_OPEN_READWRITE);
  // Passing false accepts older versions; migrate below brings them up to date.
  const int version = stored_version(a.db_, p, false);
  // WAL: a kill or a full disk at any moment leaves the last commit whole,
  // and readers go on while a sync writes. NORMAL is the lowest synchronous
  // level that keeps that promise.
  detail::exec(a.db_, p, "PRAGMA journal_mode = WAL");
  detail::exec(a.db_, p, "PRAGMA synchronous = NORMAL");
  // SQLite turns foreign keys off per connection unless told otherwise, so this is set on each
  // open.
  detail::exec(a.db_, p, "PRAGMA foreign_keys = ON");
  // A sync touches the turn table, its indexes and the full-text index at
  // once; with SQLite's 2 MB default their pages are written and read back
  // over and over.
  detail::exec(a.db_, p, "PRAGMA cache_size = -65536");
  migrate(a.db_, p, version);
  // The statement cache is made after migrate, once the schema is complete.
  a.statements_ = std::make_unique<detail::StatementCache>(a.db_, p);
  return a;
}

// Takes no lock and makes nothing: the existence check gives a plain message before SQLite would
// fail to open a missing file read-only.
Archive Archive::for_reading(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ArchiveError(fmt::format("There is no archive at {}.", path.string()));
  Archive a(path, {});
  const fs::path& p = *a.path_;
  a.db_ = open_connection(p, SQLITE_OPEN_READONLY);
  // Called only for its throws; the version itself is not needed.
  stored_version(a.db_, p, true);
  a.statements_ = std::make_unique<detail::StatementCache>(a.db_, p);
  return a;
}

// Nests: when a transaction is already open the object owns nothing, and its commit and destructor
// do nothing. In store_file, store's inner Transaction owns nothing, and only store_file's commit
// writes everything.
Archive::Transaction::Transaction(Archive& archive) : archive_(archive) {
  if (sqlite3_get_autocommit(archive_.db_) == 0) return;
  // IMMEDIATE: the write lock is taken now, so a reader's snapshot never
  // turns a store into SQLITE_BUSY halfway through a file.
  detail::exec(archive_.db_, *archive_.path_, "BEGIN IMMEDIATE");
  owns_ = true;
}

// Still owning here means commit was not reached, as when an exception leaves the scope.
Archive::Transaction::~Transaction() {
  if (!owns_) return;
  sqlite3_exec(archive_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // Sources made in the rolled-back transaction are gone again.
  archive_.source_ids_.clear();
}

// Clearing owns_ keeps the destructor from rolling back a committed transaction.
void Archive::Transaction::commit() {
  if (!owns_) return;
  detail::exec(archive_.db_, *archive_.path_, "COMMIT");
  owns_ = false;
}

// options_.clock, when set, replaces the system clock, so run times can be fixed.
std::string Archive::now() const {
  return iso_utc(options_.clock ? options_.clock() : std::chrono::system_clock::now());
}

// Runs outside any Transaction; the row id SQLite gives the insert becomes the run's id, which
// later rows store as last_run, added_run or run_id.
SyncRun Archive::begin_run() {
  SyncRun run{0, now()};
  statements_->use("INSERT INTO sync_runs (started) VALUES (?1)").bind(1, run.started).run();
  run.id = sqlite3_last_insert_rowid(db_);
  return run;
}

void Archive::finish_run(const SyncRun& run) {
  const std::string finished = now();
  statements_->use("UPDATE sync_runs SET finished = ?2 WHERE id = ?1").bind(1, run.id).bind(2, finished).run();
}

// Cached per name. INSERT OR IGNORE followed by a SELECT yields the id whether or not the row
// existed before; the cache is emptied whenever an owning Transaction rolls back.
std::int64_t Archive::source_id(const std::string& name) {
  if (auto it = source_ids_.find(name); it != source_ids_.end()) return it->second;
  statements_->use("INSERT OR IGNORE INTO sources (name) VALUES (?1)").bind(1, name).run();
  auto q = statements_->use("SELECT id FROM sources WHERE name = ?1");
  q.bind(1, name);
  if (!q.step()) fail(db_, SQLITE_ERROR, *path_, "adding a source");
  const std::int64_t id = q.int_at(0);
  source_ids_.emplace(name, id);
  return id;
}

// Looks up the ledger row by the path's string form; nullopt when the file was never recorded.
std::optional<std::int64_t> Archive::file_id(const fs::path& path) {
  const std::string key = path.string();
  auto q = statements_->use("SELECT id FROM files WHERE path = ?1");
  q.bind(1, key);
  if (!q.step()) return std::nullopt;
  return q.int_at(0);
}

// For a new turn (only_missing false) images go in from position 0. For a stored turn each image
// already held is skipped and the rest go after the last position: with images 0 and 1 stored and
// the same two plus a third given, only the third is added, at position 2, and added becomes true.
void Archive::store_turn_images(std::int64_t turn_id, const Turn& turn, bool only_missing, bool& added) {
  std::int64_t next = 0;
  if (only_missing) {
    auto q = statements_->use("SELECT coalesce(max(position) + 1, 0) FROM turn_images WHERE turn_id = ?1");
    q.bind(1, turn_id);
    if (q.step()) next = q.int_at(0);
  }
  for (const ImageAttachment& image : turn.images) {
    std::optional<std::string> bytes;
    std::optional<std::string> sha;
    std::optional<std::string> undecoded;
    // Data that does not decode is kept as given in undecoded, with no hash and no entry in
    // images.
    if (image.data_b64) {
      bytes = decode_base64(*image.data_b64);
      if (bytes) {
        sha = sha256_hex(*bytes);
      } else {
        undecoded = image.data_b64;
      }
    }
    if (only_missing) {
      // IS compares NULL with NULL as equal, so images with no hash, path or undecoded data still
      // match.
      auto q = statements_->use(
          "SELECT 1 FROM turn_images WHERE turn_id = ?1 AND sha256 IS ?2 AND source_path IS ?3 AND undecoded IS ?4");
      q.bind(1, turn_id).bind(2, sha).bind(3, image.source_path).bind(4, undecoded);
      if (q.step()) continue;
    }
    // Bytes are stored once per hash and shared by every turn that shows them; OR IGNORE keeps the
    // first row's mime.
    if (sha) {
      statements_->use("INSERT OR IGNORE INTO images (sha256, mime, bytes) VALUES (?1, ?2, ?3)")
          .bind(1, *sha)
          .bind(2, image.mime)
          .bind_blob(3, *bytes)
          .run();
    }
    statements_
        ->use(
            "INSERT INTO turn_images (turn_id, position, mime, alt, sha256, source_path, undecoded) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, turn_id)
        .bind(2, next++)
        .bind(3, image.mime)
        .bind(4, image.alt)
        .bind(5, sha)
        .bind(6, image.source_path)
        .bind(7, undecoded)
        .run();
    // Only images added to stored turns count as a change; those of new turns are covered by
    // turns_added.
    if (only_missing) added = true;
  }
}

// Writes one session and its turns in a Transaction of its own unless called inside one, and
// reports whether the session is new, changed, grown or untouched.
StoreResult Archive::store(const SyncRun& run, const Session& s, const StoreOptions& options) {
  Transaction tx(*this);
  auto& st = *statements_;
  const std::int64_t source = source_id(s.source);
  std::optional<std::int64_t> file;
  // Without a ledger row file stays nullopt, bound as NULL, and coalesce in the UPDATE keeps the
  // session's stored file_id.
  if (options.file) file = file_id(*options.file);

  std::int64_t id = 0;
  bool described_changed = false;
  {
    auto q = st.use(
        "SELECT id, editor, workspace, workspace_hash, title, created FROM sessions "
        "WHERE source_id = ?1 AND session_id = ?2");
    q.bind(1, source).bind(2, s.session_id);
    if (q.step()) {
      id = q.int_at(0);
      // Title and created only count as changed when the source gives them, the same rule the
      // UPDATE keeps with coalesce.
      described_changed = q.text_at(1) != s.editor || q.optional_text_at(2) != s.workspace ||
                          q.optional_text_at(3) != s.workspace_hash || (s.title && q.optional_text_at(4) != s.title) ||
                          (s.created && q.optional_text_at(5) != s.created);
    }
  }
  StoreResult result;
  const bool is_new = id == 0;
  if (is_new) {
    auto q = st.use(
        "INSERT INTO sessions (source_id, session_id, editor, workspace, workspace_hash, title, created, origin, "
        "file_id, first_seen, last_seen, last_run) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11)");
    q.bind(1, source).bind(2, s.session_id).bind(3, s.editor).bind(4, s.workspace).bind(5, s.workspace_hash);
    q.bind(6, s.title).bind(7, s.created).bind(8, s.origin).bind(10, run.started).bind(11, run.id);
    q.bind(9, file);
    q.run();
    id = sqlite3_last_insert_rowid(db_);
  } else {
    // Clearing gone_since brings back a session that had been marked gone and is seen again.
    auto q = st.use(
        "UPDATE sessions SET editor = ?2, workspace = ?3, workspace_hash = ?4, title = coalesce(?5, title), "
        "created = coalesce(?6, created), origin = ?7, file_id = coalesce(?8, file_id), last_seen = ?9, "
        "last_run = ?10, gone_since = NULL WHERE id = ?1");
    q.bind(1, id).bind(2, s.editor).bind(3, s.workspace).bind(4, s.workspace_hash).bind(5, s.title);
    q.bind(6, s.created).bind(7, s.origin).bind(9, run.started).bind(10, run.id);
    q.bind(8, file);
    q.run();
  }

  // The number of stored positions, taken as the highest position plus one; 0 for a session with
  // no turns.
  std::int64_t stored = 0;
  if (!is_new) {
    auto q = st.use("SELECT coalesce(max(position) + 1, 0) FROM turns WHERE session_id = ?1");
    q.bind(1, id);
    if (q.step()) stored = q.int_at(0);
  }
  // With continues, incoming turns come after the stored ones: with 5 stored and 2 given they go
  // in at positions 5 and 6. Without it they are matched from position 0, so the same 2 are
  // compared with stored turns 0 and 1 and nothing is added.
  const std::int64_t first = options.continues ? stored : 0;
  bool images_added = false;
  for (std::size_t i = 0; i < s.turns.size(); ++i) {
    const Turn& t = s.turns[i];
    const std::int64_t position = first + static_cast<std::int64_t>(i);
    if (position < stored) {
      std::int64_t turn_id = 0;
      std::string role;
      std::string text;
      std::optional<std::string> time;
      std::optional<std::string> model;
      {
        // A position below stored with no row finds nothing, leaves turn_id 0 and falls through to
        // the insert below.
        auto q = st.use("SELECT id, role, text, time, model FROM turns WHERE session_id = ?1 AND position = ?2");
        q.bind(1, id).bind(2, position);
        if (q.step()) {
          turn_id = q.int_at(0);
          role = q.text_at(1);
          text = q.text_at(2);
          time = q.optional_text_at(3);
          model = q.optional_text_at(4);
        }
      }
      if (turn_id != 0) {
        if (turn_differs(t, role, text, time, model)) {
          // The old values are copied into revisions before the row is overwritten, tagged with
          // the run that replaced them.
          st.use(
                "INSERT INTO revisions (turn_id, old_role, old_text, old_time, old_model, replaced, run_id) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
              .bind(1, turn_id)
              .bind(2, role)
              .bind(3, text)
              .bind(4, time)
              .bind(5, model)
              .bind(6, run.started)
              .bind(7, run.id)
              .run();
          // coalesce keeps the stored time and model when the source no longer gives them,
          // matching turn_differs.
          st.use(
                "UPDATE turns SET role = ?2, text = ?3, time = coalesce(?4, time), model = coalesce(?5, model) "
                "WHERE id = ?1")
              .bind(1, turn_id)
              .bind(2, t.role)
              .bind(3, t.content)
              .bind(4, t.timestamp)
              .bind(5, t.model)
              .run();
          ++result.turns_revised;
        }
        store_turn_images(turn_id, t, true, images_added);
        continue;
      }
    }
    st.use(
          "INSERT INTO turns (session_id, position, role, text, time, model, added_run) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, id)
        .bind(2, position)
        .bind(3, t.role)
        .bind(4, t.content)
        .bind(5, t.timestamp)
        .bind(6, t.model)
        .bind(7, run.id)
        .run();
    store_turn_images(sqlite3_last_insert_rowid(db_), t, false, images_added);
    ++result.turns_added;
  }

  // New ranks first, then Changed for a changed description, a revised turn or added images, then
  // Grown when turns were only added; otherwise outcome keeps its default.
  if (is_new) {
    result.outcome = StoreOutcome::New;
  } else if (described_changed || result.turns_revised > 0 || images_added) {
    result.outcome = StoreOutcome::Changed;
  } else if (result.turns_added > 0) {
    result.outcome = StoreOutcome::Grown;
  }
  tx.commit();
  return result;
}

namespace {

// The ledger's columns, in the order ledger_entry reads them.
constexpr std::string_view kLedgerQuery =
    "SELECT f.path, s.name, f.device, f.inode, f.size, f.mtime_ns, f.tail_size, f.tail_sha256, f.read_offset, "
    "f.change_signal, f.last_run FROM files f JOIN sources s ON s.id = f.source_id ";

// Reads by column index, so the order must match kLedgerQuery.
LedgerEntry ledger_entry(const detail::Query& q) {
  LedgerEntry e;
  e.path = q.text_at(0);
  e.source = q.text_at(1);
  // Casting back to unsigned restores the same 64 bits that record_file stored as signed.
  e.state.device = static_cast<std::uint64_t>(q.int_at(2));
  e.state.inode = static_cast<std::uint64_t>(q.int_at(3));
  e.state.size = q.int_at(4);
  e.state.mtime_ns = q.int_at(5);
  e.state.tail_size = q.int_at(6);
  e.state.tail_sha256 = q.text_at(7);
  e.read_offset = q.int_at(8);
  e.change_signal = q.optional_text_at(9);
  e.last_run = q.int_at(10);
  return e;
}

}  // namespace

std::optional<LedgerEntry> Archive::find_file(const fs::path& path) {
  static const std::string kByPath = std::string(kLedgerQuery) + "WHERE f.path = ?1";
  const std::string key = path.string();  // bound, not copied: it outlives the step
  auto q = statements_->use(kByPath.c_str());
  q.bind(1, key);
  if (!q.step()) return std::nullopt;
  return ledger_entry(q);
}

// ON CONFLICT updates the existing row in place, so the file's id, and every session's file_id
// pointing at it, stays the same.
void Archive::record_file(const SyncRun& run, const LedgerEntry& entry) {
  const std::string key = entry.path.string();
  const std::int64_t source = source_id(entry.source);
  // Device and inode numbers use all 64 bits; SQLite keeps them as the same
  // bits in a signed integer.
  statements_
      ->use(
          "INSERT INTO files (path, source_id, device, inode, size, mtime_ns, tail_size, tail_sha256, read_offset, "
          "change_signal, last_run) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
          "ON CONFLICT (path) DO UPDATE SET source_id = excluded.source_id, device = excluded.device, "
          "inode = excluded.inode, size = excluded.size, mtime_ns = excluded.mtime_ns, "
          "tail_size = excluded.tail_size, tail_sha256 = excluded.tail_sha256, read_offset = excluded.read_offset, "
          "change_signal = excluded.change_signal, last_run = excluded.last_run")
      .bind(1, key)
      .bind(2, source)
      .bind(3, static_cast<std::int64_t>(entry.state.device))
      .bind(4, static_cast<std::int64_t>(entry.state.inode))
      .bind(5, entry.state.size)
      .bind(6, entry.state.mtime_ns)
      .bind(7, entry.state.tail_size)
      .bind(8, entry.state.tail_sha256)
      .bind(9, entry.read_offset)
      .bind(10, entry.change_signal)
      .bind(11, run.id)
      .run();
}

// Records the ledger row before storing the sessions so that file_id finds it and links each
// session to the file; the row and all sessions commit together or not at all.
std::vector<StoreResult> Archive::store_file(const SyncRun& run, const LedgerEntry& entry,
                                             std::span<const Session> sessions) {
  Transaction tx(*this);
  record_file(run, entry);
  StoreOptions options;
  options.file = entry.path;
  std::vector<StoreResult> results;
  results.reserve(sessions.size());
  for (const Session& s : sessions) results.push_back(store(run, s, options));
  tx.commit();
  return results;
}

// For a file that has not changed: stamps the file and its sessions with this run so the mark_gone
// calls pass them over, and returns how many sessions were touched. An unknown path returns 0
// without opening a transaction.
std::size_t Archive::mark_file_seen(const SyncRun& run, const fs::path& path) {
  const std::optional<std::int64_t> file = file_id(path);
  if (!file) return 0;
  Transaction tx(*this);
  statements_->use("UPDATE files SET last_run = ?2 WHERE id = ?1").bind(1, *file).bind(2, run.id).run();
  statements_->use("UPDATE sessions SET last_seen = ?2, last_run = ?3, gone_since = NULL WHERE file_id = ?1")
      .bind(1, *file)
      .bind(2, run.started)
      .bind(3, run.id)
      .run();
  // sqlite3_changes counts only the last statement, so it is read straight after the sessions
  // UPDATE.
  const auto seen = static_cast<std::size_t>(sqlite3_changes(db_));
  tx.commit();
  return seen;
}

std::vector<LedgerEntry> Archive::ledger() {
  static const std::string kAll = std::string(kLedgerQuery) + "ORDER BY f.id";
  std::vector<LedgerEntry> out;
  auto q = statements_->use(kAll.c_str());
  while (q.step()) out.push_back(ledger_entry(q));
  return out;
}

// Marks sessions of the given files that this run did not store or mark seen: if a file held
// sessions A and B and this run stored only A, B gets gone_since; sessions already gone keep their
// first date.
std::size_t Archive::mark_gone_in_files(const SyncRun& run, std::span<const fs::path> files) {
  Transaction tx(*this);
  std::size_t marked = 0;
  for (const fs::path& path : files) {
    const std::optional<std::int64_t> file = file_id(path);
    if (!file) continue;
    statements_->use("UPDATE sessions SET gone_since = ?3 WHERE file_id = ?1 AND last_run <> ?2 AND gone_since IS NULL")
        .bind(1, *file)
        .bind(2, run.id)
        .bind(3, run.started)
        .run();
    marked += static_cast<std::size_t>(sqlite3_changes(db_));
  }
  tx.commit();
  return marked;
}

// The same per source name, and it records the run as the source's last scan; source_id adds a
// source row for a name not stored yet.
std::size_t Archive::mark_gone(const SyncRun& run, std::span<const std::string> scanned_sources) {
  Transaction tx(*this);
  std::size_t marked = 0;
  for (const std::string& name : scanned_sources) {
    const std::int64_t source = source_id(name);
    statements_
        ->use("UPDATE sessions SET gone_since = ?3 WHERE source_id = ?1 AND last_run <> ?2 AND gone_since IS NULL")
        .bind(1, source)
        .bind(2, run.id)
        .bind(3, run.started)
        .run();
    marked += static_cast<std::size_t>(sqlite3_changes(db_));
    statements_->use("UPDATE sources SET last_scanned = ?2 WHERE id = ?1").bind(1, source).bind(2, run.id).run();
  }
  tx.commit();
  return marked;
}

// Asks the predicate about each session not yet gone, using a statement of its own that is
// finished before the transaction and updates start; returns how many the predicate chose.
std::size_t Archive::mark_gone_if(const SyncRun& run, const std::function<bool(std::string_view origin)>& gone) {
  std::vector<std::int64_t> ids;
  {
    detail::OwnStatement present(db_, *path_, "SELECT id, origin FROM sessions WHERE gone_since IS NULL ORDER BY id");
    auto q = present.use();
    while (q.step()) {
      if (gone(q.text_at(1))) ids.push_back(q.int_at(0));
    }
  }
  Transaction tx(*this);
  for (std::int64_t id : ids) {
    statements_->use("UPDATE sessions SET gone_since = ?2 WHERE id = ?1 AND gone_since IS NULL")
        .bind(1, id)
        .bind(2, run.started)
        .run();
  }
  tx.commit();
  return ids.size();
}

// Turns come in position order, each with its images in position order. data_b64 starts as the
// undecoded text and is replaced by the re-encoded stored bytes when the image row has a hash.
void Archive::read_turns(std::int64_t row, Session& s) {
  auto turns =
      statements_->use("SELECT id, role, text, time, model FROM turns WHERE session_id = ?1 ORDER BY position");
  turns.bind(1, row);
  while (turns.step()) {
    Turn& t = s.turns.emplace_back();
    t.role = turns.text_at(1);
    t.content = turns.text_at(2);
    t.timestamp = turns.optional_text_at(3);
    t.model = turns.optional_text_at(4);
    auto images = statements_->use(
        "SELECT ti.mime, ti.alt, ti.source_path, ti.undecoded, i.bytes, ti.sha256 FROM turn_images ti "
        "LEFT JOIN images i ON i.sha256 = ti.sha256 WHERE ti.turn_id = ?1 ORDER BY ti.position");
    images.bind(1, turns.int_at(0));
    while (images.step()) {
      ImageAttachment& image = t.images.emplace_back();
      image.mime = images.text_at(0);
      image.alt = images.optional_text_at(1);
      image.source_path = images.optional_text_at(2);
      image.data_b64 = images.optional_text_at(3);
      if (!images.null_at(5)) image.data_b64 = encode_base64(images.text_at(4));
    }
  }
}

namespace {

// The columns both readings of sessions select, after the row id.
constexpr std::string_view kSessionColumns =
    "src.name, s.editor, s.workspace, s.workspace_hash, s.session_id, s.title, s.created, s.origin, s.gone_since, "
    "s.last_seen";

// Column 0 is the row id, so the fields start at 1.
ArchivedSession session_head(const detail::Query& q) {
  ArchivedSession a;
  Session& s = a.session;
  s.source = q.text_at(1);
  s.editor = q.text_at(2);
  s.workspace = q.optional_text_at(3);
  s.workspace_hash = q.optional_text_at(4);
  s.session_id = q.text_at(5);
  s.title = q.optional_text_at(6);
  s.created = q.optional_text_at(7);
  s.origin = q.text_at(8);
  a.gone_since = q.optional_text_at(9);
  a.last_seen = q.text_at(10);
  return a;
}

}  // namespace

// A source of nullopt binds NULL, and ?1 IS NULL then takes sessions of every source.
void Archive::for_each_session(const std::optional<std::string>& source,
                               const std::function<void(ArchivedSession&)>& fn) {
  // One statement of its own over the sessions, open for the whole walk:
  // its read snapshot holds every session's turns still while a sync
  // commits beside it.
  const std::string sql = fmt::format(
      "SELECT s.id, {} FROM sessions s JOIN sources src ON src.id = s.source_id "
      "WHERE ?1 IS NULL OR src.name = ?1 ORDER BY s.id",
      kSessionColumns);
  detail::OwnStatement all(db_, *path_, sql.c_str());
  auto q = all.use();
  q.bind(1, source);
  while (q.step()) {
    ArchivedSession a = session_head(q);
    read_turns(q.int_at(0), a.session);
    fn(a);
  }
}

// Returns nullopt when the source has no session with that id.
std::optional<ArchivedSession> Archive::find_session(std::string_view source, std::string_view session_id) {
  const std::string sql = fmt::format(
      "SELECT s.id, {} FROM sessions s JOIN sources src ON src.id = s.source_id "
      "WHERE src.name = ?1 AND s.session_id = ?2",
      kSessionColumns);
  detail::OwnStatement one(db_, *path_, sql.c_str());
  auto q = one.use();
  q.bind(1, source).bind(2, session_id);
  if (!q.step()) return std::nullopt;
  ArchivedSession a = session_head(q);
  read_turns(q.int_at(0), a.session);
  return a;
}

}  // namespace quorvel::archive
