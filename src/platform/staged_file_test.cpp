/*
 * Tests StagedFile and Reservation, each in a fresh temporary directory, checking by counting
 * directory entries that no temporary or reserved file outlives its owner. They cover commit and
 * discard, long names and failing renames, which files the leftover sweep takes, commit_new's
 * refusal to replace, reservations, and what the exit hooks do in a child process.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exit_hooks.h"
#include "support/test_support.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts the entries directly in dir, hidden ones included, since temporary names start with a
// dot.
size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(StagedFile, AppearsWholeOnCommitAndNotAtAllOtherwise) {
  TempDir tmp;
  {
    StagedFile f;
    ASSERT_EQ(f.open(tmp / "x.txt"), 0);
    EXPECT_EQ(f.temp_path().parent_path(), tmp.path());
    // The temporary name is ".", the target's name, ".", then the nonce and ".tmp".
    EXPECT_TRUE(f.temp_path().filename().string().starts_with(".x.txt."));
    EXPECT_EQ(f.write("half"), 0);
    EXPECT_FALSE(fs::exists(tmp / "x.txt"));
  }
  // Leaving scope without a commit runs discard, which removes the temporary file.
  EXPECT_EQ(entries(tmp.path()), 0u);

  StagedFile f;
  ASSERT_EQ(f.open(tmp / "x.txt"), 0);
  EXPECT_EQ(f.write("whole"), 0);
  EXPECT_EQ(f.commit(), 0);
  EXPECT_EQ(testing::read_file(tmp / "x.txt"), "whole");
  EXPECT_EQ(entries(tmp.path()), 1u);
  // A second commit finds no open file and returns EBADF.
  EXPECT_EQ(f.commit(), EBADF);
}

TEST(StagedFile, LongNamesAndFailuresLeaveNothingBehind) {
  TempDir tmp;
  const std::string longest(255, 'n');
  StagedFile f;
  // A 255-byte name is cut to 160 bytes in the temporary name, so the decoration still fits within
  // a 255-byte name.
  ASSERT_EQ(f.open(tmp / longest), 0);
  EXPECT_EQ(f.commit(), 0);
  EXPECT_TRUE(fs::exists(tmp / longest));

  fs::create_directories(tmp / "taken");
  StagedFile g;
  ASSERT_EQ(g.open(tmp / "taken"), 0);
  // Renaming a file over a directory fails with EISDIR and the temporary file is removed, leaving
  // only the long-named file and the directory: 2 entries.
  EXPECT_EQ(g.commit(), EISDIR);
  EXPECT_EQ(entries(tmp.path()), 2u);

  StagedFile h;
  // open reports the errno of creating the temporary file in a missing folder.
  EXPECT_EQ(h.open(tmp / "no/such/x"), ENOENT);
}

// A killed run's temporary file holds no lock and goes; one whose writer
// lives (here, or in a simultaneous export) is locked and stays, and so do
// names that merely look alike.
TEST(StagedFile, SweepTakesOnlyUnlockedLeftovers) {
  TempDir tmp;
  const std::string killed = ".x.json.0123456789abcdef.tmp";
  // Each alike name breaks one rule of is_temp_name: no leading dot, upper-case hex digits, 15
  // digits, an empty target name, or no nonce at all.
  const std::vector<std::string> alike = {"x.json.0123456789abcdef.tmp", ".x.json.0123456789ABCDEF.tmp",
                                          ".x.json.0123456789abcde.tmp", ".0123456789abcdef.tmp", ".x.json.tmp"};
  testing::write_file(tmp / killed, "half");
  for (const auto& name : alike) testing::write_file(tmp / name, "kept");
  // A directory with a matching name stays because the sweep removes regular files only.
  fs::create_directories(tmp / ".d.0123456789abcdef.tmp");
  const std::string held_name = ".y.md.fedcba9876543210.tmp";
  testing::write_file(tmp / held_name, "elsewhere");
  int held = ::open((tmp / held_name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock on a separate descriptor stands for a live writer elsewhere; flock locks belong to
  // the open file, so the sweep's own open cannot take it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  StagedFile live;
  ASSERT_EQ(live.open(tmp / "z.csv"), 0);
  ASSERT_EQ(live.write("going on"), 0);

  sweep_staged_leftovers(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / killed));
  for (const auto& name : alike) EXPECT_TRUE(fs::exists(tmp / name)) << name;
  EXPECT_TRUE(fs::exists(tmp / ".d.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(tmp / held_name));
  EXPECT_TRUE(fs::exists(live.temp_path()));
  EXPECT_EQ(live.commit(), 0);
  EXPECT_EQ(testing::read_file(tmp / "z.csv"), "going on");

  ::close(held);
  // Once that descriptor is closed its lock is gone and this second sweep removes the file.
  sweep_staged_leftovers(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / held_name));
}

TEST(StagedFile, CommitNewNeverReplaces) {
  TempDir tmp;
  testing::write_file(tmp / "README.txt", "earlier");
  StagedFile f;
  ASSERT_EQ(f.open(tmp / "README.txt"), 0);
  EXPECT_EQ(f.write("later"), 0);
  // commit_new refuses the taken name and removes its temporary file, so only the earlier README
  // remains.
  EXPECT_EQ(f.commit_new(), EEXIST);
  EXPECT_EQ(testing::read_file(tmp / "README.txt"), "earlier");
  EXPECT_EQ(entries(tmp.path()), 1u);

  // The same object can open again after a failed commit.
  ASSERT_EQ(f.open(tmp / "README_2.txt"), 0);
  EXPECT_EQ(f.write("later"), 0);
  EXPECT_EQ(f.commit_new(), 0);
  EXPECT_EQ(testing::read_file(tmp / "README_2.txt"), "later");
  EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(Reservation, HoldsTheNameUntilReleasedOrCommittedOver) {
  TempDir tmp;
  {
    Reservation r;
    ASSERT_EQ(r.claim(tmp / "x.log"), 0);
    EXPECT_TRUE(fs::is_regular_file(tmp / "x.log"));
    Reservation other;
    EXPECT_EQ(other.claim(tmp / "x.log"), EEXIST);
  }
  EXPECT_EQ(entries(tmp.path()), 0u);  // released unused: gone

  fs::create_symlink(tmp / "elsewhere", tmp / "link.log");
  Reservation planted;
  // O_EXCL with O_NOFOLLOW treats a dangling link as a taken name and creates nothing at its
  // target.
  EXPECT_EQ(planted.claim(tmp / "link.log"), EEXIST);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));

  {
    Reservation r;
    ASSERT_EQ(r.claim(tmp / "y.log"), 0);
    StagedFile f;
    ASSERT_EQ(f.open(tmp / "y.log"), 0);
    EXPECT_EQ(f.write("the log"), 0);
    // Committing over the reserved name drops it from the pending set, so the Reservation's
    // release at scope end leaves the file in place.
    EXPECT_EQ(f.commit(), 0);
  }
  EXPECT_EQ(testing::read_file(tmp / "y.log"), "the log");  // the committed file stays
}

// Runs in a child process because run_exit_hooks sets the swept flag for the whole process, after
// which every open here would return ECANCELED; exit code 1 means setup failed, 2 that a check
// after the sweep failed.
TEST(StagedFileDeathTest, TheExitHooksRemoveWhatIsPendingAndStopNewFiles) {
  TempDir tmp;
  // In a child process: the sweep ends all staged writing for the process.
  EXPECT_EXIT(
      {
        StagedFile f;
        if (f.open(tmp / "x.txt") != 0 || f.write("partial") != 0) _exit(1);
        Reservation held;
        if (held.claim(tmp / "x.log") != 0) _exit(1);
        const fs::path temp = f.temp_path();
        run_exit_hooks();
        StagedFile late;
        const bool ok = !fs::exists(temp) && f.commit() != 0 && !fs::exists(tmp / "x.txt") &&
                        late.open(tmp / "y.txt") == ECANCELED && entries(tmp.path()) == 0;
        _exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::platform
