/*
 * Tests the size guard, the budget override, both size texts, the per-file error boundary and the
 * own-export check, then a file search that passes over an export and reports a folder it cannot
 * list. Reports are gathered through a ReadReport::Scope, and the budget variable is set only for
 * the rest of a test by ScopedEnv.
 */
#include "model/file_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "model/file_search.h"
#include "model/read_report.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The head a run log opens with.
constexpr std::string_view kRunLogHead =
    "\u2550\u2550\u2550\u2550\n  Quorvel v1.4.0 \u2014 Run log\n  Started: 2026-12-17 10:00:00\n";

TEST(FileBudget, AFileBeyondTheBudgetIsToldBySizeBeforeItIsRead) {
  TempDir tmp;
  const fs::path sparse = tmp / "huge.jsonl";
  write_file(sparse, "");
  // Sparse: the file system holds next to nothing.
  fs::resize_file(sparse, 40'000'000'000);
  write_file(tmp / "small.jsonl", "{}\n");

  // 40 billion bytes is shown in decimal units against the binary limit.
  EXPECT_EQ(over_budget(sparse), "larger than the 1 GiB a file may take (40 GB)");
  EXPECT_EQ(over_budget(tmp / "small.jsonl"), std::nullopt);
  // A missing path and a folder both give no reason, because their readers report them.
  EXPECT_EQ(over_budget(tmp / "missing.jsonl"), std::nullopt);
  EXPECT_EQ(over_budget(tmp.path()), std::nullopt);

  const testing::ScopedEnv small("QUORVEL_FILE_BUDGET", "2");
  EXPECT_EQ(file_budget(), 2U);
  // With a budget of 2 bytes, the three-byte file is now too large.
  EXPECT_EQ(over_budget(tmp / "small.jsonl"), "larger than the 2 bytes a file may take (3 bytes)");
}

TEST(FileBudget, TheHookOnlyEverLowersTheBudget) {
  // Zero, a negative number, trailing text, an empty value, a 64-bit overflow and 2147483648
  // (above 1 << 30) all leave the default.
  for (const char* value : {"0", "-5", "12x", "", "99999999999999999999", "2147483648"}) {
    const testing::ScopedEnv env("QUORVEL_FILE_BUDGET", value);
    EXPECT_EQ(file_budget(), kFileBudget) << value;
  }
  const testing::ScopedEnv env("QUORVEL_FILE_BUDGET", "4096");
  EXPECT_EQ(file_budget(), 4096U);
}

TEST(FileBudget, BudgetAndSizeTexts) {
  EXPECT_EQ(budget_text(kFileBudget), "1 GiB");
  EXPECT_EQ(budget_text(std::uint64_t{50} << 20), "50 MiB");
  EXPECT_EQ(budget_text(4096), "4 KiB");
  // 1000 is no multiple of 1024, so no binary unit fits.
  EXPECT_EQ(budget_text(1000), "1000 bytes");
  EXPECT_EQ(file_size_text(512), "512 bytes");
  EXPECT_EQ(file_size_text(2'100'000'000), "2.1 GB");
  EXPECT_EQ(file_size_text(40'000'000'000), "40 GB");
}

TEST(FileBudget, AFileWhoseReadingFailsCostsThatFileOnly) {
  TempDir tmp;
  write_file(tmp / "a.json", "{}");
  write_file(tmp / "big.json", "0123456789");
  ReadReport report;
  std::vector<std::string> read;
  {
    ReadReport::Scope scope(report);
    EXPECT_FALSE(read_store_file("agent", tmp / "a.json", [] { throw std::bad_alloc(); }));
    // b.json does not exist, so over_budget lets it through, and the reader's throw is what is
    // reported.
    EXPECT_FALSE(read_store_file("agent", tmp / "b.json", [] { throw std::runtime_error("odd bytes"); }));
    // A reader's own smaller budget holds too; the file is never opened.
    EXPECT_FALSE(read_store_file(
        "agent", tmp / "big.json", [&] { read.push_back("big"); }, 4));
    EXPECT_TRUE(read_store_file("agent", tmp / "a.json", [&] { read.push_back("a"); }));
  }
  // Only the last reader ran; the over-budget reader was never called.
  EXPECT_EQ(read, std::vector<std::string>{"a"});
  // All three failures gather under the single source, in the order they were told.
  ASSERT_EQ(report.by_source().size(), 1U);
  const auto& unreadable = report.by_source()[0].second.unreadable;
  EXPECT_EQ(unreadable, (std::vector<std::pair<std::string, std::string>>{
                            {(tmp / "a.json").string(), "not enough memory to read it"},
                            {(tmp / "b.json").string(), "odd bytes"},
                            {(tmp / "big.json").string(), "larger than the 4 bytes a file may take (10 bytes)"}}));
}

TEST(FileBudget, AFolderHoldingOurRunLogIsOurOwnExport) {
  TempDir tmp;
  write_file(tmp / "out" / "chats.log", std::string(kRunLogHead) + "...\n");
  write_file(tmp / "other" / "server.log", "Quorvel v1.0 started\n");
  write_file(tmp / "empty" / "x.log", "");
  // Only a log that carries the run-log head counts; a log that merely names the program, an empty
  // log and a missing folder do not.
  EXPECT_TRUE(is_own_export(tmp / "out"));
  EXPECT_FALSE(is_own_export(tmp / "other"));
  EXPECT_FALSE(is_own_export(tmp / "empty"));
  EXPECT_FALSE(is_own_export(tmp / "missing"));
}

TEST(FileSearch, PassesOverOurOwnExportAndTellsFoldersItCannotList) {
  TempDir tmp;
  const fs::path root = tmp / "store";
  write_file(root / "a.json", "{}");
  write_file(root / "export" / "chats.log", kRunLogHead);
  write_file(root / "export" / "chats.json", "{}");
  write_file(root / "export" / "chats_sessions" / "one.json", "{}");
  write_file(root / "locked" / "b.json", "{}");
  write_file(root / "deep" / "c.json", "{}");
  fs::permissions(root / "locked", fs::perms::none);
  // Permissions do not stop root.
  const bool enforced = ::access((root / "locked" / "b.json").c_str(), R_OK) != 0;

  ReadReport report;
  std::vector<std::string> found;
  {
    ReadReport::Scope scope(report);
    search_files("agent", root,
                 [&](const fs::path& file, std::string_view) { found.push_back(fs::relative(file, root).string()); });
    // A second walk over the same folder tells it no second time.
    search_files("agent", root / "export", [](const fs::path&, std::string_view) {});
  }
  fs::permissions(root / "locked", fs::perms::owner_all);

  std::vector<std::string> want{"a.json", "deep/c.json"};
  // Where permissions are not enforced, the locked file is found like any other.
  if (!enforced) want.push_back("locked/b.json");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, want);
  // The export is walked twice but noted once.
  EXPECT_EQ(report.notes(), std::vector<std::string>{"not read, a Quorvel export: " + (root / "export").string()});
  // The export is no loss: a line of the details, no warning.
  const auto details = report.details();
  EXPECT_NE(std::find(details.begin(), details.end(), "    not read, a Quorvel export: " + (root / "export").string()),
            details.end());
  if (enforced) {
    // The unlistable folder counts as one unreadable file for the source.
    EXPECT_EQ(report.warnings(), std::vector<std::string>{"agent: 1 file could not be read"});
  } else {
    EXPECT_TRUE(report.warnings().empty());
  }
}

}  // namespace
}  // namespace quorvel
