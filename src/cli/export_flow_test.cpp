/*
 * Checks the steps of the export flow one at a time: grouping scan targets into source groups and
 * their table rows, picking groups from --source names, de-duplicating and filtering sessions with
 * `deduplicate` and `SessionCollector`, ordering the summary rows, and the close-editors loop.
 * Small builders make editors, scan targets and sessions with just the fields each check reads.
 * The close-editors cases swap the process listing for `FakeListing` and feed typed answers
 * through `Input`, so the loop runs without real processes or a terminal.
 */
#include "cli/export_flow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvel::cli {
namespace {

using sources::EditorInstall;
using sources::ScanTarget;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The config folder is built from the display name, and the last list holds only the key.
EditorInstall editor(std::string key, std::string display) {
  return {key, display, "/home/u/.config/" + display + "/User", {key}};
}

// `ws` is read before `ext_id` is moved into the result; only the workspace-database id gets the
// workspace kind, and every other id is a global extension.
ScanTarget target(const EditorInstall& e, std::string ext_id, std::string display, std::string path) {
  bool ws = ext_id == sources::kWorkspaceDbId;
  return {e, std::move(ext_id), std::move(display), path,
          std::string(ws ? sources::kKindWorkspaceDb : sources::kKindGlobalExt)};
}

// Turn texts are just "t0", "t1", …, so a session differs from another only by source, id, turn
// count and editor label.
Session session(std::string source, std::string id, std::size_t turns, std::string editor_label = "vscode") {
  Session s;
  s.source = std::move(source);
  s.session_id = std::move(id);
  s.editor = std::move(editor_label);
  for (std::size_t i = 0; i < turns; ++i) s.turns.push_back(Turn{"user", "t" + std::to_string(i), {}, {}, {}});
  return s;
}

TEST(ExportGroups, GroupsByKeyInCodePointOrderAndKeepsDiscoveryOrderInside) {
  auto code = editor("vscode", "VS Code");
  auto cursor = editor("cursor", "Cursor");
  std::vector<ScanTarget> targets = {
      target(code, std::string(sources::kWorkspaceDbId), "Workspace chat DB", "/c/ws/a"),
      target(code, "saoudrizwan.claude-dev", "Cline", "/c/gs/cline"),
      target(code, "zeta.chat", "zeta.chat", "/c/gs/zeta"),
      target(code, std::string(sources::kWorkspaceDbId), "Workspace chat DB", "/c/ws/b"),
      target(cursor, std::string(sources::kWorkspaceDbId), "Workspace chat DB", "/u/ws/a"),
      target(cursor, "saoudrizwan.claude-dev", "Cline", "/u/gs/cline"),
      target(cursor, "Éclair.ai", "Éclair.ai", "/u/gs/eclair"),
      target(cursor, "github.copilot-chat", "GitHub Copilot Chat", "/u/gs/copilot"),
  };
  // Workspace targets group as "<editor display> workspace DBs" and the rest by their display
  // name, so the two Cline targets share one group across editors.
  auto groups = group_targets(targets);
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(g.key);
  // Capitals before small letters, and a non-ASCII first letter after both.
  EXPECT_THAT(keys, ElementsAre("Cline", "Cursor workspace DBs", "GitHub Copilot Chat", "VS Code workspace DBs",
                                "zeta.chat", "Éclair.ai"));
  // Cline is targets 1 and 5, kept in discovery order although they come from different editors.
  EXPECT_THAT(groups[0].targets, ElementsAre(1, 5));
  EXPECT_THAT(groups[3].targets, ElementsAre(0, 3));

  // The group spans both editors, whose display names come out sorted and joined: "Cursor, VS
  // Code".
  auto cline = source_row(groups[0], targets);
  EXPECT_EQ(cline.editors, "Cursor, VS Code");
  EXPECT_EQ(cline.count, 2u);
  EXPECT_EQ(cline.parser, "dedicated");
  auto ws = source_row(groups[3], targets);
  EXPECT_EQ(ws.editors, "VS Code");
  EXPECT_EQ(ws.count, 2u);
  EXPECT_EQ(ws.parser, "workspace");
  // Group 4 is "zeta.chat", an extension with no reader of its own, so it reads as "generic".
  EXPECT_EQ(source_row(groups[4], targets).parser, "generic");

  // The warning has the form "<display> (<path>): <what>".
  EXPECT_EQ(scan_warning(targets[1], "disk I/O error"), "Cline (/c/gs/cline): disk I/O error");
}

TEST(ExportDedup, DropsEmptyAndRepeatedKeysFirstOccurrenceWins) {
  std::vector<Session> sessions;
  sessions.push_back(session("continue", "s1", 2, "vscode"));
  sessions.push_back(session("cline", "empty", 0));
  sessions.push_back(session("continue", "s1", 2, "global"));  // same key, other editor label: dropped
  sessions.push_back(session("continue", "s1", 3));            // other turn count: kept
  sessions.push_back(session("cline", "s1", 2));               // other source: kept
  sessions.push_back(session("cline", "s1", 2, "cursor"));     // repeat: dropped
  sessions.push_back(session("roo", "solo-empty", 0));
  const auto* first_turns = sessions[0].turns.data();

  // Key is (source, id, turns): s1/continue/2 is kept, the empty one dropped, its "global" copy
  // dropped, the 3-turn one kept, cline/s1/2 kept, its "cursor" copy dropped, and the last empty
  // one dropped, which leaves 3.
  deduplicate(sessions);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].editor, "vscode");
  // Equal data pointers show the first record's turns were moved, not copied.
  EXPECT_EQ(sessions[0].turns.data(), first_turns);  // moved, not copied
  EXPECT_EQ(sessions[1].turns.size(), 3u);
  EXPECT_EQ(sessions[2].source, "cline");
  EXPECT_EQ(sessions[2].editor, "vscode");

  // A list holding only sessions without turns ends up empty.
  std::vector<Session> none;
  none.push_back(session("x", "a", 0));
  deduplicate(none);
  EXPECT_TRUE(none.empty());
}

// A session the filter leaves out still counts as seen: a later copy with
// the same key is not let in in its place.
TEST(ExportDedup, FilterLeavesOutWithoutBringingBackRepeats) {
  SessionFilter filter;
  // By the expected result, "/home/dev/app" and "/srv/App" both match "app", while
  // "/home/dev/notes" and a session with no workspace are left out.
  filter.project = "app";
  SessionCollector collected(&filter);
  auto in = [](Session s, std::optional<std::string> workspace) {
    s.workspace = std::move(workspace);
    return s;
  };
  std::vector<Session> batch;
  batch.push_back(in(session("continue", "s1", 2, "vscode"), "/home/dev/notes"));  // left out
  batch.push_back(in(session("continue", "s2", 2, "vscode"), "/home/dev/app"));
  collected.add(std::move(batch));
  std::vector<Session> later;
  // This copy would pass the filter, but its key was seen when the first s1 was left out, so it is
  // dropped as a repeat.
  later.push_back(in(session("continue", "s1", 2, "global"), "/home/dev/app"));  // a copy of the one left out
  later.push_back(in(session("continue", "s3", 1, "global"), "/srv/App"));
  later.push_back(in(session("cline", "s4", 1), std::nullopt));  // left out
  collected.add(std::move(later));

  std::vector<std::string> ids;
  for (const auto& s : collected.take()) ids.push_back(s.session_id);
  EXPECT_THAT(ids, ElementsAre("s2", "s3"));
  // s1 and s4 are left out; the s1 repeat counts as a repeat, not as a third one left out.
  EXPECT_EQ(collected.left_out(), 2u);
  EXPECT_EQ(collected.without_time(), 0u);
}

// With a sink, what the collector keeps goes on as it comes, with the
// report it came with; repeats are still known and left out.
TEST(ExportDedup, ASinkTakesTheSessionsAsTheyComeAndRepeatsStayOut) {
  SessionCollector collected;
  std::vector<std::string> sent;
  std::vector<std::size_t> losses;
  collected.send_to([&](std::vector<Session>&& batch, const ReadReport& reading) {
    for (const Session& s : batch) sent.push_back(s.session_id);
    // Records how many sources the report passed with each batch names, so the test can tell which
    // report came with which batch.
    losses.push_back(reading.by_source().size());
  });
  ReadReport reading;
  reading.file_unreadable("cline", "/tasks/1", "gone");
  std::vector<Session> first;
  first.push_back(session("cline", "a", 2));
  first.push_back(session("cline", "a", 2, "cursor"));  // a repeat
  collected.add(std::move(first), &reading);
  std::vector<Session> second;
  second.push_back(session("cline", "a", 2));  // a repeat of an earlier batch
  second.push_back(session("cline", "b", 1));
  // With no report given, the sink is expected to get one naming no source, hence the 0 below.
  collected.add(std::move(second));
  EXPECT_THAT(sent, ElementsAre("a", "b"));
  EXPECT_THAT(losses, ElementsAre(1u, 0u));
  // With a sink set, nothing is held for `take`.
  EXPECT_TRUE(collected.take().empty());
}

// --source names a group (all its sessions) or a source key (the groups
// that can give it, kept to that key).
TEST(ExportGroups, SourceNamesPickGroupsOrSourceKeys) {
  auto code = editor("vscode", "VS Code");
  auto cursor = editor("cursor", "Cursor");
  std::vector<ScanTarget> targets = {
      target(code, std::string(sources::kWorkspaceDbId), "Workspace chat DB", "/c/ws/a"),
      target(cursor, std::string(sources::kWorkspaceDbId), "Workspace chat DB", "/u/ws/a"),
      target(code, "saoudrizwan.claude-dev", "Cline", "/c/gs/cline"),
      target(code, "acme.chatbot", "acme.chatbot", "/c/gs/acme"),
  };
  // "cursor" and "copilot-chat" are not group keys; they name source keys that the workspace
  // groups can give, so those groups are ticked but kept to that key.
  auto groups = group_targets(targets);  // Cline, Cursor workspace DBs, VS Code workspace DBs, acme.chatbot
  auto picks = [&](std::vector<std::string> names) {
    std::vector<std::string> out;
    for (const auto& g : groups) {
      auto p = pick_group(g, targets, names);
      // Shows each ticked group as its key, followed by " only a,b" when the pick keeps it to
      // named source keys.
      if (p.ticked) out.push_back(g.key + (p.only.empty() ? "" : " only " + fmt::format("{}", fmt::join(p.only, ","))));
    }
    return out;
  };
  EXPECT_THAT(picks({"cline"}), ElementsAre("Cline"));
  EXPECT_THAT(picks({"vs code workspace dbs"}), ElementsAre("VS Code workspace DBs"));
  EXPECT_THAT(picks({"cursor"}), ElementsAre("Cursor workspace DBs only cursor"));
  EXPECT_THAT(picks({"copilot-chat"}),
              ElementsAre("Cursor workspace DBs only copilot-chat", "VS Code workspace DBs only copilot-chat"));
  EXPECT_THAT(picks({"acme.chatbot", "cursor workspace dbs"}), ElementsAre("Cursor workspace DBs", "acme.chatbot"));
  // "all" ticks every group with all its sessions.
  EXPECT_THAT(picks({"all"}), ElementsAre("Cline", "Cursor workspace DBs", "VS Code workspace DBs", "acme.chatbot"));
  // No target can give "roo", so nothing is ticked.
  EXPECT_THAT(picks({"roo"}), ElementsAre());
}

TEST(ExportSummary, RowsByMostSessionsStableForTies) {
  std::vector<Session> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(session("copilot-chat", "p" + std::to_string(i), 2));
  for (int i = 0; i < 3; ++i) sessions.push_back(session("cline", "c" + std::to_string(i), 1));
  for (int i = 0; i < 5; ++i) sessions.push_back(session("cursor", "u" + std::to_string(i), 4));
  // zed goes in at position 1, so it is the second key to appear, yet with one session it sorts
  // last.
  sessions.insert(sessions.begin() + 1, session("zed", "z", 7));
  auto rows = summary_rows(sessions);
  ASSERT_EQ(rows.size(), 4u);
  // cursor has 5 sessions of 4 turns (20); copilot-chat and cline tie at 3 sessions, and
  // copilot-chat appeared first, so it comes before cline.
  EXPECT_EQ(rows[0].source, "cursor");
  EXPECT_EQ(rows[0].turns, 20u);
  EXPECT_EQ(rows[1].source, "copilot-chat");
  EXPECT_EQ(rows[1].sessions, 3u);
  EXPECT_EQ(rows[1].turns, 6u);
  EXPECT_EQ(rows[2].source, "cline");
  EXPECT_EQ(rows[3].source, "zed");
  EXPECT_EQ(rows[3].turns, 7u);
}

using quorvel::testing::Input;

// A process check that reports `code` running for the first `checks` rounds.
struct FakeListing {
  int checks;
  int calls = 0;
  platform::ProcessResult operator()(const std::vector<std::string>& argv) {
    platform::ProcessResult r;
    r.started = true;
    // `calls` only grows for a "code" lookup, so only VS Code is ever seen running, and only for
    // the first `checks` such lookups.
    bool running = argv.back() == "code" && calls++ < checks;
    // Status 0 with a pid on output stands for a running process; 1 stands for none found.
    r.status = running ? 0 : 1;
    if (running) r.output = "4242\n";
    return r;
  }
};

// The typed input, how many checks report the editor running, what the prompt should return and
// how many "Action required" panels it should print.
struct CloseCase {
  const char* name;
  int running_checks;
  const char* input;
  bool go_on;
  std::size_t panels;
};

// Names the case in test listings instead of dumping its bytes.
// gtest looks for this name to print a case.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseEditors : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseEditors, LoopsUntilClosedOrAnswered) {
  const auto& c = GetParam();
  // Only "code" is reported running, so the running list names VS Code alone and never "Cursor
  // [beta]".
  std::vector<EditorInstall> editors = {{"vscode", "VS Code", "/x", {"Code", "Code.exe", "code"}},
                                        {"cursor", "Cursor [beta]", "/y", {"Cursor", "Cursor.exe", "cursor"}}};
  Input in(c.input);
  std::string shown;
  term::Console out(&shown, false, 100);
  FakeListing listing{c.running_checks};
  bool go_on = prompt_close_editors(editors, [&](const std::vector<std::string>& argv) { return listing(argv); },
                                    {in.fd(), &out});
  EXPECT_EQ(go_on, c.go_on);
  std::size_t panels = 0;
  // Counts every occurrence, one per time the prompt was shown.
  for (auto at = shown.find("Action required"); at != std::string::npos; at = shown.find("Action required", at + 1)) {
    ++panels;
  }
  EXPECT_EQ(panels, c.panels) << shown;
  if (c.panels > 0) {
    EXPECT_THAT(shown, HasSubstr("These editors are currently running: VS Code"));
    EXPECT_THAT(shown, HasSubstr("Editor check"));
    EXPECT_THAT(shown, HasSubstr("How would you like to proceed?"));
  }
}

// Answer 1 checks again, 2 goes on anyway and 3 aborts; running for two checks with "1" twice
// shows two panels, and input that ends before an answer counts as an abort.
INSTANTIATE_TEST_SUITE_P(Answers, CloseEditors,
                         ::testing::Values(CloseCase{"NoneRunning", 0, "", true, 0},
                                           CloseCase{"RecheckAfterClosing", 1, "1\n", true, 1},
                                           CloseCase{"RecheckWhileStillRunning", 2, "1\n1\n", true, 2},
                                           CloseCase{"GoOnAnyway", 5, "2\n", true, 1},
                                           CloseCase{"Abort", 5, "3\n", false, 1},
                                           CloseCase{"CancelledQuestion", 5, "", false, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorvel::cli
