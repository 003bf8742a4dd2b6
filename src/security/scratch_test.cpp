/*
 * Exercises the scratch storage end to end: where the private scratch directory is made and with
 * what mode, that CopiedDb snapshots hold a database's current rows (its log included) without
 * touching the source and leave no file behind, how secure_unlink and secure_rmtree treat plain
 * files, links and other entries, and how the exit, interrupt and leftover sweeps, the free-space
 * fallback and the statement budget behave. The Scratch fixture points QUORVEL_SCRATCH_DIR at a
 * fresh folder for each case, and entries_below proves afterwards that no file remains there.
 * Cases that need a second process, the exit hooks or the once-per-process notice fork a child,
 * wait on a pipe or read its exit status; the free-space, RAM-backed and shared-memory settings
 * are replaced only inside such a child, so the test process keeps the real ones.
 */
#include "security/scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "support/test_support.h"

namespace quorvel::security {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Collects every entry below the folder that is not a directory, plus symlinks even when they
// point at a directory, so an empty result means no file or link was left. The directories
// themselves are never listed, and an error ends the walk early; a folder that does not exist
// gives an empty list as well.
std::vector<fs::path> entries_below(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) out.push_back(it->path());
  }
  return out;
}

void exec(sqlite3* db, const char* sql) {
  // An ASSERT in a void helper returns from this helper only: the failure is recorded with the SQL
  // text in its message, and the calling test goes on.
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

int count_rows(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // -1 marks a failed prepare or step (no table t, an interrupted statement), so it cannot be
  // mistaken for a table with no rows.
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) != SQLITE_OK) return -1;
  int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// Each INSERT commits on its own in the default rollback-journal mode, so once the connection
// closes the database is a single file with no companions.
void make_db(const fs::path& p, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE t (v TEXT)");
  for (int i = 0; i < rows; ++i) exec(db, "INSERT INTO t VALUES ('row')");
  sqlite3_close(db);
}

// Each case gets its own scratch parent; the remembered directory of an
// earlier case lived in a folder that is gone, so a new one is made.
class Scratch : public ::testing::Test {
 protected:
  TempDir parent;
  TempDir work;
  // Members are built in order, so the variable names the fresh parent; they are destroyed in
  // reverse, so the variable is restored before the folders are removed.
  ScopedEnv env{"QUORVEL_SCRATCH_DIR", parent.path().string()};
};

TEST_F(Scratch, DirectoryIsPrivateAndRemembered) {
  fs::path dir = scratch_dir();
  EXPECT_EQ(dir.parent_path(), parent.path());
  EXPECT_TRUE(dir.filename().string().starts_with("quorvel-"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits, so exactly 0700 is required, not just
  // owner-only access.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(scratch_dir(), dir);

  // Removed while running: the next use makes a new one.
  fs::remove_all(dir);
  // The vanished directory is not made again under its old name: the next call picks a new one,
  // which the inequality below proves.
  fs::path again = scratch_dir();
  EXPECT_NE(again, dir);
  EXPECT_TRUE(fs::is_directory(again));
}

TEST_F(Scratch, EmptyVariableCountsAsUnset) {
  // The directory made under the fixture's parent is removed first; while it exists, the next call
  // would return it unchanged instead of choosing a parent from the emptied variable.
  fs::remove_all(scratch_dir());
  ScopedEnv empty("QUORVEL_SCRATCH_DIR", "");
  fs::path dir = scratch_dir();
  // Mirrors the choice the code is expected to make: the RAM-backed folder when it is writable and
  // searchable, otherwise the temporary folder.
  fs::path expected = ::access("/dev/shm", W_OK | X_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  EXPECT_EQ(dir.parent_path(), expected);
  // This directory lies outside the fixture's folders, so the test removes it itself.
  fs::remove_all(dir);
}

TEST_F(Scratch, MissingParentGivesNoDatabase) {
  fs::remove_all(scratch_dir());
  make_db(work / "a.db", 1);
  ScopedEnv missing("QUORVEL_SCRATCH_DIR", (work / "nowhere").string());
  // With the parent missing, scratch_dir throws; CopiedDb turns that same failure into "no
  // database" instead of letting it through, and the missing folder is not created.
  EXPECT_THROW(scratch_dir(), fs::filesystem_error);
  CopiedDb snap(work / "a.db");
  EXPECT_FALSE(snap);
  EXPECT_FALSE(fs::exists(work / "nowhere"));
}

TEST_F(Scratch, SnapshotWithCompanionsLeavesNothingAndChangesNothing) {
  const fs::path db_path = work / "state.vscdb";
  // The writer is another process, as the editor is: connections of one
  // process share one mapping of the -shm file.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Flushing before fork keeps output buffered in this process from being written twice, once by
  // each side.
  std::fflush(nullptr);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v TEXT)", nullptr, nullptr,
                 nullptr);
    for (int i = 0; i < 5; ++i) sqlite3_exec(db, "INSERT INTO t VALUES ('in the log only')", nullptr, nullptr, nullptr);
    // The writer stays open, so the rows live in the -wal file only.
    if (::write(ready[1], "y", 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child has written its rows, so the files are in their final state before
  // anything is measured.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_TRUE(fs::exists(db_path.string() + "-wal"));
  ASSERT_TRUE(fs::exists(db_path.string() + "-shm"));
  // The bytes of all three files and the modification time, taken before, let the end of the test
  // prove the snapshot neither wrote to, checkpointed nor touched any of them.
  const std::string before[] = {read_file(db_path), read_file(db_path.string() + "-wal"),
                                read_file(db_path.string() + "-shm")};
  const auto modified = fs::last_write_time(db_path);
  {
    CopiedDb snap(db_path);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap.path().extension(), ".vscdb");
    EXPECT_EQ(count_rows(snap.connection()), 5);  // the rows of the log are in the copy
    // One file holds it all: the copy has no log of its own.
    EXPECT_EQ(entries_below(parent.path()), std::vector<fs::path>{snap.path()});
    struct stat st {};
    ASSERT_EQ(::stat(snap.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Read-only: writing through the snapshot is refused.
    EXPECT_NE(sqlite3_exec(snap.connection(), "INSERT INTO t VALUES ('x')", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Only files are checked: entries_below lists no directories, so the scratch directory itself
  // may remain after the snapshot's file is wiped.
  EXPECT_TRUE(entries_below(parent.path()).empty());
  EXPECT_EQ(read_file(db_path), before[0]);
  EXPECT_EQ(fs::last_write_time(db_path), modified);
  EXPECT_EQ(read_file(db_path.string() + "-wal"), before[1]);
  EXPECT_EQ(read_file(db_path.string() + "-shm"), before[2]);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

TEST_F(Scratch, WalModeDatabaseWithoutCompanionsLeavesNothing) {
  const fs::path db_path = work / "state.vscdb";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &writer), SQLITE_OK);
  exec(writer, "PRAGMA journal_mode=WAL");
  exec(writer, "CREATE TABLE t (v TEXT)");
  exec(writer, "INSERT INTO t VALUES ('x')");
  sqlite3_close(writer);
  // Closing the last connection of a WAL database checkpoints it and removes the log, which is the
  // case where the copy-and-check path is taken instead of reading in place.
  ASSERT_FALSE(fs::exists(db_path.string() + "-wal"));
  {
    CopiedDb snap(db_path);
    ASSERT_TRUE(snap);
    EXPECT_EQ(count_rows(snap.connection()), 1);
  }
  // Read in place, SQLite would have made them beside the source.
  EXPECT_FALSE(fs::exists(db_path.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db_path.string() + "-shm"));
  EXPECT_TRUE(entries_below(parent.path()).empty());
}

TEST_F(Scratch, NoSnapshotForMissingOrOddSources) {
  fs::create_directories(work / "dir.vscdb");
  ::mkfifo((work / "pipe.vscdb").c_str(), 0600);
  // A missing path, a directory and a FIFO each give no database, and the final check shows that
  // none of them led to a copy in the scratch directory.
  for (const char* name : {"missing.vscdb", "dir.vscdb", "pipe.vscdb"}) {
    CopiedDb snap(work / name);
    EXPECT_FALSE(snap) << name;
  }
  EXPECT_TRUE(entries_below(parent.path()).empty());
}

TEST_F(Scratch, FailuresSayWhyAndAbsenceSaysNothing) {
  write_file(work / "state.vscdb", "this is not sqlite at all, just some text that is long enough");
  fs::create_directories(work / "dir.vscdb");
  struct Case {
    const char* name;
    const char* failure;
  } cases[] = {
      {"state.vscdb", "no snapshot: file is not a database"},
      {"dir.vscdb", "no snapshot: not a regular file"},
      {"missing.vscdb", ""},
  };
  // The expected failure texts are matched exactly; a source that does not exist gives an empty
  // failure, so the caller can tell absence from breakage.
  for (const auto& c : cases) {
    CopiedDb snap(work / c.name);
    EXPECT_FALSE(snap) << c.name;
    EXPECT_EQ(snap.failure(), c.failure) << c.name;
  }
  EXPECT_TRUE(entries_below(parent.path()).empty());
}

TEST_F(Scratch, CallerFailureReachesCallerAndSnapshotIsWiped) {
  make_db(work / "a.db", 2);
  try {
    CopiedDb snap(work / "a.db");
    ASSERT_TRUE(snap);
    // The exception leaves the block while the snapshot is alive: it must reach the catch
    // unchanged, and the destructor, run during unwinding, must still wipe the copy.
    throw std::logic_error("reader failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "reader failed");
  }
  EXPECT_TRUE(entries_below(parent.path()).empty());
}

TEST_F(Scratch, UriCharactersInTheParentDoNotChangeTheFile) {
  // The folder name holds characters that carry meaning in SQLite URI filenames; the snapshot must
  // still land two levels below it (file, scratch directory, parent) and read the three rows that
  // were written.
  fs::path odd = work / "a?mode=rw#x%41";
  fs::create_directories(odd);
  ScopedEnv env_odd("QUORVEL_SCRATCH_DIR", odd.string());
  make_db(work / "a.db", 3);
  CopiedDb snap(work / "a.db");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap.path().parent_path().parent_path(), odd);
  EXPECT_EQ(count_rows(snap.connection()), 3);
}

// The bytes of the file still open on the descriptor, after its name went.
std::string bytes_of(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

TEST(SecureUnlink, OverwritesInPlaceThenRemoves) {
  TempDir t;
  // A descriptor held open shows what happened to the file's bytes.
  const std::string original(65'537, 'Q');
  write_file(t / "big", original);
  const int fd = ::open((t / "big").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  secure_unlink(t / "big");
  EXPECT_FALSE(fs::exists(t / "big"));
  std::string after = bytes_of(fd);
  ::close(fd);
  EXPECT_EQ(after.size(), original.size());
  EXPECT_EQ(after.find("QQQQQQQQ"), std::string::npos);

  // An empty file has nothing to overwrite and is still removed.
  write_file(t / "empty", "");
  secure_unlink(t / "empty");
  EXPECT_FALSE(fs::exists(t / "empty"));
}

TEST(SecureUnlink, FileWithOtherNamesIsOnlyUnlinked) {
  TempDir t;
  write_file(t / "mine" / "linked", "the user's own bytes");
  // The second name raises the link count, so secure_unlink may only remove this name; the bytes
  // read back through the other name must be unchanged.
  ASSERT_EQ(::link((t / "mine" / "linked").c_str(), (t / "elsewhere").c_str()), 0);
  secure_unlink(t / "mine" / "linked");
  EXPECT_FALSE(fs::exists(t / "mine" / "linked"));
  EXPECT_EQ(read_file(t / "elsewhere"), "the user's own bytes");
}

TEST(SecureUnlink, LinksAndOtherEntries) {
  TempDir t;
  write_file(t / "target", "keep me");
  fs::create_symlink(t / "target", t / "link");
  // Removing a symlink removes only the link; its target keeps its content.
  secure_unlink(t / "link");
  EXPECT_FALSE(fs::is_symlink(t / "link"));
  EXPECT_EQ(read_file(t / "target"), "keep me");

  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // A FIFO opened for writing would wait for a reader, so it must be removed without being opened;
  // symlink_status checks the entry itself.
  secure_unlink(t / "fifo");  // must neither block nor stay
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "fifo")));

  fs::create_directories(t / "dir");
  // A directory is not a file to wipe: it is left in place, and a path that never existed causes
  // no error.
  secure_unlink(t / "dir");
  EXPECT_TRUE(fs::is_directory(t / "dir"));
  secure_unlink(t / "never-was");
}

TEST(SecureRmtree, WipesFilesAndDoesNotFollowLinks) {
  TempDir t;
  write_file(t / "outside" / "file", "outside bytes");
  write_file(t / "outside" / "hard", "hard-linked bytes");
  write_file(t / "tree" / "a" / "b" / "deep", "deep secret");
  write_file(t / "tree" / ".hidden", "hidden secret");
  // The descriptor held open on the deep file shows afterwards that its bytes were overwritten,
  // not merely unlinked.
  const int deep = ::open((t / "tree" / "a" / "b" / "deep").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deep, 0);
  // Inside the tree sit a hard link to an outside file, a link to the outside folder and a link to
  // an outside file; none may lead the wipe outside the tree.
  ASSERT_EQ(::link((t / "outside" / "hard").c_str(), (t / "tree" / "a" / "hard").c_str()), 0);
  fs::create_symlink(t / "outside", t / "tree" / "dirlink");
  fs::create_symlink(t / "outside" / "file", t / "tree" / "a" / "filelink");
  secure_rmtree(t / "tree");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
  EXPECT_EQ(read_file(t / "outside" / "file"), "outside bytes");
  EXPECT_EQ(read_file(t / "outside" / "hard"), "hard-linked bytes");
  EXPECT_NE(bytes_of(deep), "deep secret");
  ::close(deep);
  secure_rmtree(t / "tree");  // gone already: nothing happens
}

// Runs body in a child process and returns its wait status.
template <class F>
int in_child(F body) {
  // Output still in the buffers would otherwise be written by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(99);  // body must end the process itself
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(Scratch, ExitSweepRemovesTheDirectoryButNotLinkTargets) {
  make_db(work / "a.db", 1);
  write_file(work / "target", "target bytes");
  int status = in_child([&] {
    CopiedDb snap(work / "a.db");
    // Exit status 3 marks a failed snapshot, separate from the status the sweep's success gives.
    if (!snap) ::_exit(3);
    ::symlink((work / "target").c_str(), (scratch_dir() / "link").c_str());
    write_file(scratch_dir() / "leftover", "left behind by a crash");
    // std::exit does not destroy automatic objects, so snap's destructor never runs: the planted
    // link, the leftover file and the snapshot itself can only be removed by the exit sweep.
    std::exit(0);  // runs the exit hooks, so the sweep
  });
  // WTERMSIG is streamed so that a child ended by a signal names it in the failure message.
  ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(parent.path()));
  EXPECT_EQ(read_file(work / "target"), "target bytes");
}

TEST_F(Scratch, NothingIsCreatedAfterTheSweep) {
  make_db(work / "a.db", 1);
  int status = in_child([&] {
    sweep_scratch();
    // Status 0 means the snapshot failed after the sweep, and the empty parent shows no new
    // scratch directory was made for it.
    CopiedDb snap(work / "a.db");
    ::_exit(snap ? 1 : 0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST_F(Scratch, InterruptWhileHoldingASnapshotSweeps) {
  make_db(work / "a.db", 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // The callback does nothing; the test expects the interrupt to end the process with status
    // 130, which is 128 plus SIGINT's number 2, and the snapshot still held at that moment to be
    // swept.
    platform::install_interrupt_watch([](int) {});
    CopiedDb snap(work / "a.db");
    char c = snap ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  // Exactly one file, the snapshot, exists while the child waits.
  EXPECT_EQ(entries_below(parent.path()).size(), 1u);  // the snapshot exists
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
}  // namespace quorvel::security

namespace quorvel::security {
namespace {

// A WAL-mode database whose rows live in its -wal file while `writer` is open.
sqlite3* open_wal_db(const fs::path& db_path, int rows) {
  // The result of opening is not checked; exec's assertions report a failure. With automatic
  // checkpoints off, the rows stay in the -wal file until the caller closes the returned writer.
  sqlite3* writer = nullptr;
  sqlite3_open(db_path.c_str(), &writer);
  exec(writer, "PRAGMA journal_mode=WAL");
  exec(writer, "PRAGMA wal_autocheckpoint=0");
  exec(writer, "CREATE TABLE t (v TEXT)");
  for (int i = 0; i < rows; ++i) exec(writer, "INSERT INTO t VALUES ('row')");
  return writer;
}

// The runs go in child processes: the notice is given once per process.
void require(bool ok, const char* what) {
  if (ok) return;
  // Test assertions inside a forked child would not reach the parent's report, so a failure is
  // printed to stderr and ends the child with status 1, which the parent's exit-status check
  // catches.
  std::fprintf(stderr, "failed: %s\n", what);
  ::_exit(1);
}

// Scratch space short in the RAM-backed folder (no QUORVEL_SCRATCH_DIR):
// large snapshots go to the temporary folder, and the screen is told it is
// on disk.
TEST_F(Scratch, ShortRamBackedSpaceMovesSnapshotsToTheTemporaryFolder) {
  TempDir tmp;
  // temp_directory_path takes TMPDIR on POSIX, so the temporary folder becomes a folder this test
  // owns and can check for emptiness.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv unset("QUORVEL_SCRATCH_DIR", "");
  const fs::path db_path = work / "state.vscdb";
  sqlite3* writer = open_wal_db(db_path, 4);
  // A snapshot's copies are the database plus both companions. With room equal to need the copy
  // stays in the RAM-backed parent; with need - 1 it moves, which shows the comparison counts the
  // companions and lets an exact fit pass.
  const std::uintmax_t need =
      fs::file_size(db_path) + fs::file_size(db_path.string() + "-wal") + fs::file_size(db_path.string() + "-shm");

  int status = in_child([&] {
    detail::set_shared_memory_dir(parent.path());
    // Only paths under the fixture's parent count as RAM-backed, and the free-space probe below
    // answers room_here for them and room_there for every other path; both read the counters by
    // reference, so changing them later takes effect.
    detail::set_ram_backed_probe([&](const fs::path& p) { return p.native().starts_with(parent.path().native()); });
    std::uintmax_t room_here = need, room_there = need;
    detail::set_free_space_probe([&](const fs::path& p) -> std::optional<std::uintmax_t> {
      return p.native().starts_with(parent.path().native()) ? room_here : room_there;
    });
    std::vector<std::string> notices;
    set_notice_handler([&](std::string_view text) { notices.emplace_back(text); });

    {
      CopiedDb snap(db_path);  // exactly enough room: the scratch directory
      require(snap && snap.path().parent_path().parent_path() == parent.path(), "room enough stays in scratch");
    }
    require(notices.empty(), "no notice while copies stay in RAM");
    room_here = need - 1;  // the companions count
    // Two snapshots in the temporary folder, checked below to have sent a single notice, show the
    // notice comes once per run.
    for (int i = 0; i < 2; ++i) {
      CopiedDb snap(db_path);
      require(static_cast<bool>(snap), "snapshot taken");
      const fs::path dir = snap.path().parent_path();
      require(dir.parent_path() == tmp.path() && dir.filename().string().starts_with("quorvel-"),
              "snapshot in the temporary folder");
      struct stat st {};
      require(::stat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700, "private directory");
      require(::stat(snap.path().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "private snapshot");
      require(count_rows(snap.connection()) == 4, "rows read through the copied log");
    }
    require(entries_below(tmp.path()).empty(), "snapshots wiped");
    require(notices.size() == 1, "one notice");
    require(notices[0] == "Not enough room in " + parent.path().string() +
                              " for a copy of a large database: such copies go to " + tmp.path().string() +
                              ", on disk; each is overwritten and removed after reading.",
            "notice text");

    room_there = need - 1;  // no room anywhere: refused, and nothing is left behind
    try {
      CopiedDb snap(db_path);
      require(false, "no room anywhere throws");
    } catch (const NoRoom& e) {
      require(std::string(e.what()).starts_with("not enough room in " + parent.path().string() + " or " +
                                                tmp.path().string() + " for a copy of " + db_path.string()),
              "no-room text");
    }
    require(entries_below(parent.path()).empty() && entries_below(tmp.path()).empty(), "nothing copied");
    // A file left in the scratch directory makes the final emptiness of the parent depend on the
    // exit sweep rather than on the destructors.
    write_file(scratch_dir() / "leftover", "x");
    std::exit(0);  // the sweep takes both directories
  });
  // The writer is closed only after the child has finished, so its rows stay in the -wal file for
  // every snapshot the child takes.
  sqlite3_close(writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(parent.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A folder the user named is never left: a copy that does not fit there is
// refused for its target, and later snapshots that fit go on.
TEST_F(Scratch, ConfiguredParentIsNeverLeft) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  make_db(work / "small.db", 1);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((work / "big.db").c_str(), &db), SQLITE_OK);
    // The 100,000-byte blob makes big.db far larger than small.db, while the probe reports
    // small.db's size as free everywhere: small.db (no companions) fits exactly, big.db fits
    // nowhere.
    exec(db, "CREATE TABLE t (v BLOB); INSERT INTO t VALUES (zeroblob(100000))");
    sqlite3_close(db);
  }
  const std::uintmax_t small = fs::file_size(work / "small.db");
  int status = in_child([&] {
    detail::set_free_space_probe([&](const fs::path&) -> std::optional<std::uintmax_t> { return small; });
    std::vector<std::string> notices;
    set_notice_handler([&](std::string_view text) { notices.emplace_back(text); });
    try {
      CopiedDb snap(work / "big.db");
      require(false, "a copy that does not fit throws");
    } catch (const NoRoom& e) {
      // Only the configured parent is named in the message, not the temporary folder, since the
      // copy never tried to go elsewhere.
      require(std::string(e.what()).starts_with("not enough room in " + parent.path().string() + " for a copy of " +
                                                (work / "big.db").string() + " ("),
              "no-room text");
    }
    CopiedDb snap(work / "small.db");
    require(snap && snap.path().parent_path().parent_path() == parent.path(), "a copy that fits");
    require(notices.empty(), "no notice for a chosen folder");
    require(fs::is_empty(tmp.path()), "the temporary folder is not used");
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Without a usable RAM-backed folder the scratch directory is made in the
// temporary folder, and the screen is told the copies are on disk.
TEST_F(Scratch, ScratchOnDiskIsTold) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv unset("QUORVEL_SCRATCH_DIR", "");
  make_db(work / "a.db", 1);
  int status = in_child([&] {
    // A folder that does not exist and a probe that is always false leave the temporary folder as
    // the only place for the scratch directory.
    detail::set_shared_memory_dir(work / "no-shm");
    detail::set_ram_backed_probe([](const fs::path&) { return false; });
    std::vector<std::string> notices;
    set_notice_handler([&](std::string_view text) { notices.emplace_back(text); });
    for (int i = 0; i < 2; ++i) {
      CopiedDb snap(work / "a.db");
      require(snap && snap.path().parent_path().parent_path() == tmp.path(), "scratch in the temporary folder");
    }
    require(notices.size() == 1, "one notice");
    require(notices[0] == "No RAM-backed scratch space: database copies go to " + tmp.path().string() +
                              ", on disk; each is overwritten and removed after reading.",
            "notice text");
    std::exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A child that takes a snapshot, reports the directory, and waits to be
// killed.
struct LiveRun {
  pid_t pid = -1;
  fs::path dir;

  explicit LiveRun(const fs::path& db) {
    int ready[2];
    // When the pipe or the snapshot fails, dir stays empty, which the callers assert against.
    if (::pipe(ready) != 0) return;
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      CopiedDb snap(db);
      std::string path = snap ? snap.path().parent_path().string() : "";
      if (::write(ready[1], path.data(), path.size()) < 0) ::_exit(4);
      ::close(ready[1]);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char buf[4096];
    // A single read of up to 4096 bytes takes the whole path, since the child writes it in one
    // call and then closes the pipe.
    ssize_t n = ::read(ready[0], buf, sizeof buf);
    ::close(ready[0]);
    if (n > 0) dir = std::string(buf, static_cast<size_t>(n));
  }
  void kill_hard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Resetting pid makes a second call, and the destructor after an explicit kill, do nothing.
    pid = -1;
  }
  ~LiveRun() { kill_hard(); }
};

TEST_F(Scratch, LeftoversOfKilledRunsAreSweptLiveOnesStay) {
  make_db(work / "a.db", 3);
  LiveRun live(work / "a.db");
  LiveRun killed(work / "a.db");
  ASSERT_FALSE(live.dir.empty());
  ASSERT_FALSE(killed.dir.empty());
  killed.kill_hard();
  // A file of the user's own that has a second name in the leftovers keeps
  // its bytes.
  write_file(work / "outside", "the user's own bytes");
  // The killed run's leftovers hold a second name of a user file; the sweep must unlink that name
  // without overwriting the shared bytes.
  ASSERT_EQ(::link((work / "outside").c_str(), (fs::path(killed.dir) / "linked").c_str()), 0);
  // Entries that only look like scratch directories are never touched.
  fs::create_directories(parent / "quorvel-notours");
  fs::create_directories(parent / "quorvel-0123456789abcdef");
  fs::permissions(parent / "quorvel-0123456789abcdef", fs::perms(0755));
  write_file(parent / "quorvel-0123456789abcdef/keep", "mine");
  write_file(parent / "quorvel-fedcba9876543210", "a file");

  detail::sweep_leftovers_in(parent.path());

  EXPECT_FALSE(fs::exists(killed.dir));
  EXPECT_EQ(read_file(work / "outside"), "the user's own bytes");
  ASSERT_TRUE(fs::is_directory(live.dir));
  // The live run still holds its lock, so its directory and its single snapshot survive the sweep.
  EXPECT_EQ(entries_below(live.dir).size(), 1u);  // its snapshot
  EXPECT_EQ(read_file(parent / "quorvel-0123456789abcdef/keep"), "mine");
  EXPECT_TRUE(fs::exists(parent / "quorvel-notours"));
  EXPECT_TRUE(fs::exists(parent / "quorvel-fedcba9876543210"));

  live.kill_hard();
  // Once the live run is killed its lock is gone, and the next sweep takes its directory.
  detail::sweep_leftovers_in(parent.path());
  EXPECT_FALSE(fs::exists(live.dir));
}

// Runs that start together sweep while others make their directories: none
// ever loses a live directory, however the steps interleave.
TEST_F(Scratch, ConcurrentRunsNeverSweepEachOther) {
  make_db(work / "a.db", 1);
  constexpr int kRuns = 4;
  std::vector<pid_t> runs;
  std::fflush(nullptr);
  for (int r = 0; r < kRuns; ++r) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Each round sweeps, takes a snapshot, sweeps again and checks its own snapshot is still
      // there; status 1 means the snapshot failed or read the wrong count, status 2 that another
      // run's sweep removed a live directory.
      for (int i = 0; i < 150; ++i) {
        detail::sweep_leftovers_in(parent.path());
        CopiedDb snap(work / "a.db");
        if (!snap || count_rows(snap.connection()) != 1) ::_exit(1);
        detail::sweep_leftovers_in(parent.path());
        if (!fs::exists(snap.path())) ::_exit(2);
        // The next round makes a new directory: this one goes as if its run had ended.
        secure_rmtree(snap.path().parent_path());
      }
      ::_exit(0);
    }
    runs.push_back(pid);
  }
  for (pid_t pid : runs) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A process that commits transactions into the database without pause until
// it is killed; each replaces the ten rows of t by ten new ones, large
// enough to span many pages.
pid_t start_busy_writer(const fs::path& db_path) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) ::_exit(2);
  sqlite3_busy_timeout(db, 5000);
  for (;;) {
    sqlite3_exec(db,
                 "BEGIN IMMEDIATE; DELETE FROM t;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
                 " INSERT INTO t SELECT hex(randomblob(3000)) FROM n; COMMIT;",
                 nullptr, nullptr, nullptr);
  }
}

std::string quick_check(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // Returns the first row of the check, which is "ok" for a sound database, otherwise the first
  // problem found or SQLite's error message.
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  std::string out =
      sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return out;
}

TEST_F(Scratch, SnapshotsOfADatabaseBeingWrittenAreWhole) {
  // Both a rollback-journal and a WAL database are copied while being written.
  for (const char* mode : {"DELETE", "WAL"}) {
    const fs::path db_path = work / (std::string(mode) + ".vscdb");
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
      exec(db, (std::string("PRAGMA journal_mode=") + mode).c_str());
      exec(db, "CREATE TABLE t (v TEXT)");
      exec(db,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
           " INSERT INTO t SELECT hex(randomblob(3000)) FROM n");
      sqlite3_close(db);
    }
    const pid_t writer = start_busy_writer(db_path);
    ::usleep(100'000);  // the writer is under way
    // Every transaction replaces all ten rows at once, so a whole snapshot always counts exactly
    // 10; a copy torn between transactions would fail the check or show another count.
    for (int i = 0; i < 12; ++i) {
      CopiedDb snap(db_path);
      ASSERT_TRUE(snap) << mode << ": " << snap.failure();
      EXPECT_EQ(quick_check(snap.connection()), "ok") << mode << " #" << i;
      EXPECT_EQ(count_rows(snap.connection()), 10) << mode << " #" << i;
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
  }
  EXPECT_TRUE(entries_below(parent.path()).empty());
}

TEST_F(Scratch, RunawayStatementsStopAtTheBudgetAndViewsAreNoTables) {
  const fs::path db_path = work / "state.vscdb";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('row')");
  exec(db,
       "CREATE VIEW ItemTable AS WITH RECURSIVE r(key, value) AS"
       " (SELECT 'a', 'b' UNION ALL SELECT key, value FROM r) SELECT * FROM r");
  sqlite3_close(db);

  // Set before the snapshot is made, as CopiedDb keeps a budget of its own (budget_).
  detail::set_statement_budget(std::chrono::milliseconds(300));
  CopiedDb snap(db_path);
  ASSERT_TRUE(snap) << snap.failure();
  // The schema is matched without regard to case, and the message repeats the name as it was asked
  // for; a real table and a name the schema lacks both give no value.
  EXPECT_EQ(snap.not_a_table("ItemTable"), "ItemTable is not a table");
  EXPECT_EQ(snap.not_a_table("itemtable"), "itemtable is not a table");
  EXPECT_EQ(snap.not_a_table("t"), std::nullopt);
  EXPECT_EQ(snap.not_a_table("cursorDiskKV"), std::nullopt);

  // Rows come one by one for ever: the statement as a whole is stopped.
  const auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(snap.connection(), "SELECT key, value FROM ItemTable", -1, &st, nullptr), SQLITE_OK);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  EXPECT_EQ(rc, SQLITE_INTERRUPT);
  // Ten seconds is far above the 300 ms budget yet far below the 60 s default, so finishing in
  // time shows the test's budget was the one applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(snap.explain(sqlite3_errmsg(snap.connection())), "a query ran longer than 300 ms and was stopped");

  // The next statement has a budget of its own.
  EXPECT_EQ(count_rows(snap.connection()), 1);
  EXPECT_EQ(snap.explain("disk I/O error"), "disk I/O error");
  // Restores the 60 s default for the cases that run after this one in the same process.
  detail::set_statement_budget(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace quorvel::security
