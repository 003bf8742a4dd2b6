#include "model/read_report.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

TEST(ReadReport, OneWarningPerSourceInTheOrderTold) {
  ReadReport report;
  {
    ReadReport::Scope scope(report);
    report_unknown_records("claude-code-cli", "line", "atis-latch", 200);
    report_file_gave_nothing("continue", "/h/.continue/sessions/a.json");
    report_file_gave_nothing("claude-code-cli", "/h/p/1.jsonl");
    report_unknown_records("claude-code-cli", "line", "cost-state", 12);
    report_file_unreadable("claude-code-cli", "/h/p/2.jsonl", "Permission denied");
    report_broken_records("claude-code-cli", "line", 1);
  }
  // Outside the scope nothing is counted.
  report_file_gave_nothing("continue", "/h/x.json");

  const std::string claude =
      "claude-code-cli: 1 file gave no session, 1 file could not be read, 212 lines of unknown types, 1 line not JSON";
  EXPECT_EQ(report.warnings(), (std::vector<std::string>{claude, "continue: 1 file gave no session"}));
  EXPECT_EQ(report.details(), (std::vector<std::string>{
                                  claude,
                                  "    no session: /h/p/1.jsonl",
                                  "    not read: /h/p/2.jsonl (Permission denied)",
                                  "    unknown line type atis-latch: 200",
                                  "    unknown line type cost-state: 12",
                                  "continue: 1 file gave no session",
                                  "    no session: /h/.continue/sessions/a.json",
                              }));
}

TEST(ReadReport, ScopesBelongToTheirThreadAndMergeInOrder) {
  ReadReport first, second;
  ReadReport::Scope outer(first);
  std::thread other([&] {
    // A worker's readers tell nothing to the caller's report unless given
    // one of their own.
    EXPECT_EQ(ReadReport::current(), nullptr);
    ReadReport::Scope inner(second);
    report_unknown_records("codex-cli", "line", "world_state");
  });
  other.join();
  report_unknown_records("gemini-cli", "record", "notice", 2);
  first.merge(std::move(second));
  EXPECT_EQ(first.warnings(), (std::vector<std::string>{"gemini-cli: 2 records of unknown types",
                                                        "codex-cli: 1 line of an unknown type"}));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(ReadReport, RecordsExpectedInAStoreNeverReadAreCountedOnce) {
  ReadReport workspaces, global;
  {
    ReadReport::Scope scope(workspaces);
    report_expected_elsewhere("cursor", "composer", "/u/globalStorage/state.vscdb", "c1", "/home/dev/a", "h1");
    report_expected_elsewhere("cursor", "composer", "/u/globalStorage/state.vscdb", "c2", "/home/dev/a", "h1");
    // A second workspace naming the same composer does not count it twice.
    report_expected_elsewhere("cursor", "composer", "/u/globalStorage/state.vscdb", "c1", "/home/dev/b", "h2");
    report_expected_elsewhere("cursor", "composer", "/v/globalStorage/state.vscdb", "c9", std::nullopt, std::nullopt);
  }
  {
    ReadReport::Scope scope(global);
    report_store_read("/v/globalStorage/state.vscdb");
  }
  workspaces.merge(std::move(global));
  EXPECT_EQ(
      workspaces.warnings(),
      (std::vector<std::string>{
          "cursor: 2 composers named by workspaces could not be read (expected in /u/globalStorage/state.vscdb)"}));
  ASSERT_NE(workspaces.naming("/u/globalStorage/state.vscdb", "c1"), nullptr);
  EXPECT_EQ(workspaces.naming("/u/globalStorage/state.vscdb", "c1")->workspace, "/home/dev/a");
  EXPECT_EQ(workspaces.naming("/u/globalStorage/state.vscdb", "c3"), nullptr);
}

}  // namespace
}  // namespace quorvel
