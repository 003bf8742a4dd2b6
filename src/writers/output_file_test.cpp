/*
 * Tests the path-suffix helpers and OutputFile. with_suffix and without_suffix act only on a last
 * dot that is neither the first nor the last character of the file name. OutputFile leaves the
 * target untouched until commit, and replaces a link at the target instead of writing through it.
 * Its failures are reported in errno style and name the target, and it converts line endings by
 * its Lines mode and the given OS. Each test works in a fresh TempDir, and names_in lists that
 * folder to show that no stray file is left beside the target.
 */
#include "writers/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Worked rows: "a.tar.gz" loses only ".gz". "/o/.hidden" keeps its dot because it is the name's
// first character, and "trailing." keeps its dot because it is the last. The dot in the parent
// "/o.d" is never considered, since only the file name is examined.
TEST(Suffix, LastDotUnlessFirstOrLastCharacter) {
  struct Row {
    std::string base;
    std::string json;
    std::string bare;
  };
  const Row rows[] = {
      {"/o/export", "/o/export.json", "/o/export"},          {"/o/export.old", "/o/export.json", "/o/export"},
      {"/o/a.tar.gz", "/o/a.tar.json", "/o/a.tar"},          {"/o/.hidden", "/o/.hidden.json", "/o/.hidden"},
      {"/o/trailing.", "/o/trailing..json", "/o/trailing."}, {"/o.d/plain", "/o.d/plain.json", "/o.d/plain"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(with_suffix(r.base, ".json"), fs::path(r.json)) << r.base;
    EXPECT_EQ(without_suffix(r.base), fs::path(r.bare)) << r.base;
  }
  // A suffix with dots of its own still replaces only the last one: "export.old" becomes
  // "export.openai.json", not "export.old.openai.json".
  EXPECT_EQ(with_suffix("/o/export.old", ".openai.json"), fs::path("/o/export.openai.json"));
}

// Sorted so that the comparison with an expected vector does not depend on the order in which the
// directory is listed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, ShowsNothingUntilCommitted) {
  TempDir tmp;
  fs::path target = tmp / "x.json";
  testing::write_file(target, "old");
  {
    OutputFile out(target, OutputFile::Lines::Platform);
    // 3u << 20 is 3,145,728 bytes, written in one call before flush_if_full.
    out.write(std::string(3u << 20, 'a'));  // large enough to reach the disk
    out.flush_if_full();
    // A writer that fails here never commits.
  }
  // Leaving the scope without commit keeps the old bytes at the target, and the listing below
  // shows no temporary file left beside it.
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"x.json"});

  OutputFile out(target, OutputFile::Lines::Platform);
  out.write("new");
  out.commit();
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"x.json"});
}

TEST(OutputFile, ReplacesALinkAtThePathWithoutWritingThroughIt) {
  TempDir tmp;
  testing::write_file(tmp / "victim", "keep me");
  // One link points at an existing file and one dangles. Commit must turn both into regular files,
  // leave "victim" unchanged and not create "missing".
  fs::create_symlink(tmp / "victim", tmp / "x.md");
  fs::create_symlink(tmp / "missing", tmp / "dangling.md");
  for (const char* name : {"x.md", "dangling.md"}) {
    OutputFile out(tmp / name, OutputFile::Lines::Readable);
    out.write("export");
    out.commit();
    EXPECT_FALSE(fs::is_symlink(tmp / name));
    EXPECT_EQ(testing::read_file(tmp / name), "export");
  }
  EXPECT_EQ(testing::read_file(tmp / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(OutputFile, FailuresNameTheTargetAndLeaveNoTemporaryFile) {
  TempDir tmp;
  // A folder at the target lets the constructor succeed; only commit fails, with errno 21.
  fs::create_directories(tmp / "x.json");
  OutputFile out(tmp / "x.json", OutputFile::Lines::Platform);
  out.write("{}");
  try {
    out.commit();
    FAIL() << "expected a failure";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + (tmp / "x.json").string() + "'");
  }
  // Only the folder remains, so the failed commit removed whatever it had written.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"x.json"});

  try {
    // A missing parent folder fails already in the constructor, with errno 2, and the message
    // names the full target path.
    OutputFile missing(tmp / "no/such/x.csv", OutputFile::Lines::Binary);
    FAIL() << "expected a failure";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + (tmp / "no/such/x.csv").string() + "'");
  }
}

TEST(OutputFile, UnwritableFolderIsPermissionDenied) {
  // Root ignores the mode bits, so the expected failure would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir tmp;
  fs::create_directories(tmp / "ro");
  // Read and execute without write: names in "ro" can be looked up, but no file can be created
  // there.
  fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(OutputFile(tmp / "ro/x.json", OutputFile::Lines::Platform), WriteError);
  try {
    OutputFile out(tmp / "ro/x.txt", OutputFile::Lines::Platform);
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 13] Permission denied: '" + (tmp / "ro/x.txt").string() + "'");
  }
}

TEST(OutputFile, PlatformLinesBecomeCrLfOnWindowsOnly) {
  TempDir tmp;
  // The input mixes a bare LF, a CR LF, an empty line and an ESC, so each row shows how every kind
  // of line ending and a control byte are treated.
  const std::string text = "a\nb\r\n\n\x1b";
  std::string big;
  for (int i = 0; i < 300000; ++i) big += "line\n";
  struct Row {
    platform::Os os;
    OutputFile::Lines lines;
    std::string want;
  };
  // Worked rows: Windows with Platform turns every LF into CR LF, including the one already after
  // a CR, so "b\r\n" becomes "b\r\r\n". Binary leaves the bytes alone. Readable shows ESC as ␛,
  // and on Windows it does not double an existing CR.
  const Row rows[] = {
      {platform::Os::Windows, OutputFile::Lines::Platform, "a\r\nb\r\r\n\r\n\x1b"},
      {platform::Os::Linux, OutputFile::Lines::Platform, text},
      {platform::Os::MacOS, OutputFile::Lines::Platform, text},
      {platform::Os::Windows, OutputFile::Lines::Binary, text},
      // Documents show control characters; a line ending's own CR is not one.
      {platform::Os::Windows, OutputFile::Lines::Readable, "a\r\nb\r\n\r\n␛"},
      {platform::Os::Linux, OutputFile::Lines::Readable, "a\nb\n\n␛"},
  };
  for (const auto& r : rows) {
    // Every row rewrites the same t.txt, and each commit replaces the previous row's file.
    OutputFile out(tmp / "t.txt", r.lines, r.os);
    out.write(text);
    out.commit();
    EXPECT_EQ(testing::read_file(tmp / "t.txt"), r.want);
  }
  // Across several flushes.
  OutputFile out(tmp / "big.txt", OutputFile::Lines::Platform, platform::Os::Windows);
  // 300000 writes of 5 bytes each (1,500,000 bytes), with flush_if_full after every write, so
  // conversion has to hold across buffer boundaries.
  for (int i = 0; i < 300000; ++i) {
    out.write("line\n");
    out.flush_if_full();
  }
  out.commit();
  std::string got = testing::read_file(tmp / "big.txt");
  // Each of the 300000 LFs gains exactly one CR: 1,500,000 bytes become 1,800,000.
  EXPECT_EQ(got.size(), big.size() + 300000);
  // Together with the size check, this shows that each line ending was converted exactly once and
  // that no flush split a line.
  EXPECT_EQ(got.find("\n\n"), std::string::npos);
  EXPECT_EQ(got.substr(0, 12), "line\r\nline\r\n");
}

}  // namespace
}  // namespace quorvel::writers
