/*
 * Tests for the Claude Code transcript reader: decoding of project-folder names, removal of
 * invalid UTF-8, the per-line rules that turn JSON Lines into turns, titles and roles, and the
 * scan of the projects folder. Each test writes files into a TempDir, parses them, and compares
 * the sessions against brief/briefs strings or single fields. Scans read HOME, so a ScopedEnv must
 * point HOME at the test tree before parse_claude_code_cli runs. Tests that check warnings hold a
 * ReadReport::Scope around the calls and read the report afterwards.
 */
#include "sources/agents/claude_code.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/json_lines.h"
#include "model/read_report.h"
#include "support/brief.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::briefs;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::UnorderedElementsAre;

// Every dash after the leading one becomes a slash, so "-home-dev-my-repo" gives /home/dev/my/repo
// rather than the real path. A name without a leading dash, including a Windows-style one and the
// empty name, comes back unchanged.
TEST(ClaudeProjectDirname, DashesBecomeSlashesOnlyForPosixNames) {
  const struct {
    std::string_view name, workspace;
  } cases[] = {
      {"-home-dev-repo", "/home/dev/repo"},
      {"-home-dev-my-repo", "/home/dev/my/repo"},  // lossy by design
      {"-srv-my-app", "/srv/my/app"},
      {"-", "/"},
      {"C--Users-mmazur--local-bin", "C--Users-mmazur--local-bin"},
      {"project", "project"},
      {"", ""},
  };
  // Streaming the name into the failure message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(detail::decode_claude_project_dirname(c.name), c.workspace) << c.name;
}

// A bad byte or a bad sequence is removed whole, and the bytes around it stay. An incomplete
// sequence keeps the byte that ended it, and a sequence cut off at the end of the input leaves
// nothing behind.
TEST(DropInvalidUtf8, KeepsValidSequencesAndDropsTheRest) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a\xff"
       "b",
       "ab"},
      {"\xe2\x82\n", "\n"},  // truncated sequence does not swallow the line feed
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},  // euro sign, emoji
      {"\xc3l", "l"},                                                      // lead byte followed by ASCII
      {"\xc0\xaf"
       "x",
       "x"},  // overlong
      {"\xed\xa0\x80"
       "x",
       "x"},  // surrogate
      {"\xf4\x90\x80\x80"
       "x",
       "x"},  // beyond U+10FFFF
      {"\x80\xbf"
       "x\xe2\x80\xa8",
       "x\xe2\x80\xa8"},         // stray continuation bytes
      {"ab\xf0\x9f\x98", "ab"},  // cut at the end
  };
  // PrintToString escapes the raw bytes, so a failure names its input readably.
  for (const auto& c : cases) EXPECT_EQ(drop_invalid_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Each line of the transcript below shows one rule; `broken` adds invalid
// UTF-8 bytes so that the same lines go through the cleaned copy.
std::string transcript(bool broken) {
  // Lines are appended in the order of the expected turn list in LineRules; reordering them here
  // changes that list.
  std::string t;
  // A byte-order mark makes the first line unreadable JSON.
  t += "\xef\xbb\xbf{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"behind the mark\"}}\n";
  // Neither a summary line nor a meta line gives a turn, even with a message holding content.
  t += R"({"type":"summary","summary":"s","message":{"role":"user","content":"summary"}})"
       "\n";
  t += R"({"type":"meta","message":{"role":"user","content":"meta"}})"
       "\n";
  // Line separator and next-line characters inside a string do not split
  // the line; a trailing line separator outside the JSON is trimmed.
  t += "{\"type\":\"assistant\",\"message\":{\"content\":\"a\xe2\x80\xa8"
       "b\xc2\x85"
       "c\"}}\xe2\x80\xa8\n";
  // A numeric timestamp this large is read as milliseconds since the epoch and printed with
  // microseconds and an explicit offset. The CRLF ending is trimmed.
  t += R"({"type":"user","message":{"content":"typed user"},"timestamp":1700000000123})"
       "\r\n";
  // Blank and whitespace-only lines, with either line ending, give no turn.
  t += "\r\n   \n\n";
  // The message's own role overrides the line type, and a string timestamp is kept exactly as
  // written.
  t += R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"role wins"}]},)"
       R"("timestamp":"2024-01-01T00:00:00Z"})"
       "\r\n";
  // A progress line gives no turn.
  t += R"({"type":"progress","message":{"content":"no role"}})"
       "\n";
  // When message is a plain string, the turn takes the line's own role and content. This small
  // number is read as seconds, showing as five seconds past the epoch.
  t += R"({"type":"x","message":"plain text","role":"system","content":"own members","timestamp":5})"
       "\n";
  // An image block gives a turn with empty text and one image; its media type and base64 data are
  // checked at the end of LineRules.
  t += R"({"type":"user","message":{"content":[{"type":"image","source":{"type":"base64",)"
       R"("media_type":"image/png","data":"iVBORw0KGgo="}}]}})"
       "\n";
  // A thinking block with empty text gives no turn at all.
  t += R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"","signature":"x"}]}})"
       "\n";
  // An empty line timestamp falls back to the message's timestamp, which is kept verbatim.
  t += R"({"type":"user","timestamp":"","message":{"content":"message time","timestamp":"m-ts"}})"
       "\n";
  // The invalid bytes are dropped, leaving "invalid", and every other expected turn is identical,
  // so cleaning leaves valid lines intact.
  if (broken) t += "{\"type\":\"user\",\"message\":{\"content\":\"in\xffva\xc3lid\"}}\n";
  // JSON that is not an object and text that is not JSON give no turn.
  t += "[1, 2]\n\"text\"\nnot json\n";
  // The last line has no line feed and is cut mid-string, so it gives no turn.
  t += R"({"type":"user","message":{"content":"cut off wh)";  // partial last line
  return t;
}

// Both variants must give the same sessions, apart from the extra turn of the broken one.
TEST(ClaudeTranscript, LineRules) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "with invalid bytes" : "valid UTF-8");
    TempDir dir;
    const fs::path file = dir / "0b1c-session.jsonl";
    write_file(file, transcript(broken));

    // No line records a working directory, so the given workspace stands; the id is the file stem.
    auto s = parse_claude_code_jsonl(file, "/home/dev/repo");
    ASSERT_TRUE(s);
    // The first kept turn has no time; the created time is the first one seen.
    EXPECT_EQ(brief(*s), fmt::format("claude-code-cli cli ws=/home/dev/repo hash=- id=0b1c-session title=- "
                                     "created=2023-11-14T22:13:20.123000+00:00 turns={}",
                                     broken ? 7 : 6));
    // The U+2028 and U+0085 in the first turn are the bytes inside the JSON string, kept, while
    // the separator after the closing brace is gone.
    std::vector<std::string> want = {
        "assistant @- model=- images=0: a\u2028b\u0085c",
        "user @2023-11-14T22:13:20.123000+00:00 model=- images=0: typed user",
        "assistant @2024-01-01T00:00:00Z model=- images=0: role wins",
        "system @1970-01-01T00:00:05+00:00 model=- images=0: own members",
        "user @- model=- images=1: ",
        "user @m-ts model=- images=0: message time",
    };
    if (broken) want.push_back("user @- model=- images=0: invalid");
    EXPECT_EQ(briefs(s->turns), want);
    // Turn 4 comes from the image line.
    ASSERT_EQ(s->turns[4].images.size(), 1u);
    EXPECT_EQ(s->turns[4].images[0].mime, "image/png");
    EXPECT_EQ(s->turns[4].images[0].data_b64, "iVBORw0KGgo=");
  }
}

// None of these five inputs gives a session: only summaries, no bytes, blank lines, a directory
// named like a transcript, and a path that does not exist.
TEST(ClaudeTranscript, NoRecordWithoutTurns) {
  TempDir dir;
  write_file(dir / "summaries.jsonl", R"({"type":"summary","summary":"one"})"
                                      "\n"
                                      R"({"type":"summary"})"
                                      "\n");
  write_file(dir / "empty.jsonl", "");
  write_file(dir / "blank.jsonl", "\n\r\n  \n");
  fs::create_directories(dir / "folder.jsonl");
  for (const char* name : {"summaries.jsonl", "empty.jsonl", "blank.jsonl", "folder.jsonl", "missing.jsonl"}) {
    EXPECT_FALSE(parse_claude_code_jsonl(dir / name, "w")) << name;
  }
}

// The fixed first turn carries uuid u1, so a summary whose leafUuid is u1 can point into this
// file.
TEST(ClaudeTranscript, TitleLines) {
  const std::string turn = R"({"type":"user","uuid":"u1","message":{"content":"hello"}})"
                           "\n";
  // A non-empty custom title beats any generated title, whatever their order, and an empty rename
  // is ignored. The last generated title beats a summary that matches. A summary counts only when
  // its leafUuid names a line of this file, even one that comes after it. Non-string titles are
  // skipped.
  const struct {
    std::string_view name;
    std::string lines;
    std::optional<std::string> title;
  } cases[] = {
      {"none", "", std::nullopt},
      {"last non-empty rename wins",
       R"({"type":"custom-title","customTitle":"first"})"
       "\n"
       R"({"type":"custom-title","customTitle":"second"})"
       "\n"
       R"({"type":"custom-title","customTitle":""})"
       "\n"
       R"({"type":"ai-title","aiTitle":"generated"})"
       "\n",
       "second"},
      {"last generated title",
       R"({"type":"ai-title","aiTitle":"one"})"
       "\n"
       R"({"type":"ai-title","aiTitle":"two"})"
       "\n"
       R"({"type":"summary","summary":"sum","leafUuid":"u1"})"
       "\n",
       "two"},
      {"summary of a line of this file, even one after it",
       R"({"type":"summary","summary":"of this file","leafUuid":"later"})"
       "\n"
       R"({"type":"summary","summary":"of another","leafUuid":"elsewhere"})"
       "\n"
       R"({"type":"assistant","uuid":"later","message":{"content":"hi"}})"
       "\n",
       "of this file"},
      {"summary of another session only",
       R"({"type":"summary","summary":"other","leafUuid":"zz"})"
       "\n",
       std::nullopt},
      {"titles of the wrong type are passed over",
       R"({"type":"custom-title","customTitle":7})"
       "\n"
       R"({"type":"ai-title","aiTitle":null})"
       "\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "s.jsonl";
    write_file(file, turn + c.lines);
    auto s = parse_claude_code_jsonl(file, "/w");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, c.title);
    // Title, rename and summary lines give no turn; only the case whose name starts "summary of a
    // line" adds an assistant line, hence its 2 turns.
    EXPECT_EQ(s->turns.size(), c.name.starts_with("summary of a line") ? 2u : 1u);
  }
}

TEST(ClaudeTranscript, RealGeneratedTitle) {
  // The test is skipped when the real-world sample folder is absent.
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  auto s = parse_claude_code_jsonl(fs::path(QUORVEL_REALWORLD) / "claude-code/hook-trace-stop-hook-error.jsonl", "/w");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Run three");
}

// HOME points at a sample tree under the test data; the scope collects what the scan reports.
TEST(ClaudeCodeScan, RealWindowsProjectFolder) {
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/claude-code/home");
  ReadReport report;
  ReadReport::Scope scope(report);
  auto sessions = parse_claude_code_cli();
  // The hook-only transcript gives nothing, and says so; the session
  // folders hold only subagent sidecars, whose transcripts were not kept.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"claude-code-cli: 1 file gave no session"});
  const Session& s = sessions[0];
  // The lines record the working directory that the folder name garbles.
  EXPECT_EQ(s.workspace, "C:\\Users\\mmazur\\.local\\bin");
  EXPECT_EQ(s.session_id, "e8ef351c-a49d-408e-a137-356a5ada8960");
  // A string timestamp is kept as recorded, not reformatted the way numeric ones are.
  EXPECT_EQ(s.created, "2026-07-08T05:50:36.989Z");
  // The person typed one message; the rest is the agent's own text, its
  // tools and the model's answer.
  std::vector<std::string> roles;
  for (const Turn& t : s.turns) roles.push_back(t.role);
  // The typed command and its output are system turns, the person's message is user, the error the
  // agent wrote itself is system, tool calls and results are tool, and the final answer is
  // assistant.
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "system", "system", "user", "system", "system", "system", "tool",
                                             "tool", "tool", "tool", "assistant"}));
  EXPECT_EQ(s.turns[1].content, "/model sonnet");
  EXPECT_EQ(s.turns[2].content, "Set model to Sonnet 5 and saved as your default for new sessions");
  EXPECT_EQ(s.turns[3].content.rfind("make me autostart script", 0), 0u);
  EXPECT_EQ(s.turns[4].content, "Not logged in \xc2\xb7 Please run /login");
  // The agent's own error turn carries no model, unlike the model's answer checked below.
  EXPECT_EQ(s.turns[4].model, std::nullopt);
  // A Bash call is shown as the tool name, a colon, and the command.
  EXPECT_EQ(s.turns[7].content, R"(Bash: ls -la "/c/Users/mmazur/.local/bin/winclipshot.exe" 2>&1)");
  EXPECT_EQ(s.turns[11].model, "claude-sonnet-5");
  EXPECT_EQ(s.turns[11].content.rfind("Done \xe2\x80\x94 created a shortcut", 0), 0u);
}

// Each case adds one line after a plain user turn. Color sequences ending in "m" are removed from
// text while "\x1b[2K" is kept. Tool results, meta, compact-summary, sidechain, command and
// synthetic lines get their roles from flags and tags, not from the line type. A call shows its
// name plus a file path when the input has one, and tool turns carry the message's model. Notes
// and attachments give nothing.
TEST(ClaudeTranscript, EachTurnSaysWhoSpoke) {
  const struct {
    std::string_view name;
    std::string line;
    std::vector<std::string> turns;  // role, then model, then text
  } cases[] = {
      {"typed by the person", R"({"type":"user","message":{"role":"user","content":"hi"}})", {"user - hi"}},
      {"tool results are the tool's",
       R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
       R"("content":"\u001b[32mok\u001b[0m \u001b[2Kdone"}]}})",
       {"tool - ok \x1b[2Kdone"}},
      {"a result given as blocks, with the person's words after it",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"r1"},)"
       R"({"type":"text","text":"r2"}]},{"type":"text","text":"and now this"}]}})",
       {"tool - r1\nr2", "user - and now this"}},
      {"a call and the words before it",
       R"({"type":"assistant","message":{"role":"assistant","model":"m1","content":[{"type":"text","text":"Let me look."},)"
       R"({"type":"tool_use","name":"Read","input":{"file_path":"/src/a.c","limit":5}},)"
       R"({"type":"tool_use","name":"TodoWrite","input":{"todos":[]}}]}})",
       {"assistant m1 Let me look.", "tool m1 Read: /src/a.c", "tool m1 TodoWrite"}},
      {"injected text",
       R"({"type":"user","isMeta":true,"message":{"role":"user","content":"skill text"}})",
       {"system - skill text"}},
      {"the summary that continues a compacted conversation",
       R"({"type":"user","isCompactSummary":true,"message":{"role":"user","content":"This session is being continued"}})",
       {"system - This session is being continued"}},
      {"a subagent's task from the agent that started it",
       R"({"type":"user","isSidechain":true,"message":{"role":"user","content":"Find the bug"}})",
       {"system - Find the bug"}},
      {"a local command as typed",
       R"({"type":"user","message":{"role":"user","content":"<command-name>/model</command-name>\n  )"
       R"(<command-message>model</command-message>\n  <command-args>opus</command-args>"}})",
       {"system - /model opus"}},
      {"its output",
       R"({"type":"user","message":{"content":"<local-command-stdout>Set to \u001b[1mOpus\u001b[22m</local-command-stdout>"}})",
       {"system - Set to Opus"}},
      {"a local command on a system line",
       R"({"type":"system","subtype":"local_command","content":"<command-name>/login</command-name>\n<command-args></command-args>"})",
       {"system - /login"}},
      {"an answer the agent wrote itself",
       R"({"type":"assistant","isApiErrorMessage":true,"message":{"role":"assistant","model":"<synthetic>",)"
       R"("content":[{"type":"text","text":"Not logged in"}]}})",
       {"system - Not logged in"}},
      {"notes of the interface", R"({"type":"system","subtype":"turn_duration","durationMs":20})", {}},
      {"an attachment", R"({"type":"attachment","attachment":{"type":"hook_success","content":"x"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "s.jsonl";
    // A turn by the person first, so that every case gives a session.
    write_file(file, R"({"type":"user","message":{"content":"first"}})"
                     "\n" +
                         c.line + "\n");
    ReadReport report;
    ReadReport::Scope scope(report);
    auto s = parse_claude_code_jsonl(file, "/w");
    ASSERT_TRUE(s);
    std::vector<std::string> got;
    // Index 0 is the leading "first" turn, so only the case's own turns are compared.
    for (std::size_t i = 1; i < s->turns.size(); ++i) {
      const Turn& t = s->turns[i];
      got.push_back(t.role + " " + t.model.value_or("-") + " " + t.content);
    }
    EXPECT_EQ(got, c.turns);
    // The report must stay empty: none of these lines count as an unknown type or as text that is
    // not JSON.
    EXPECT_TRUE(report.empty()) << ::testing::PrintToString(report.warnings());
  }
}

// The two "hologram" lines are counted together under their type, and "not json" is one line that
// is not JSON. The cut-off last line adds nothing to either count. A directory is not read and is
// reported with its reason.
TEST(ClaudeTranscript, UnknownLinesAndFilesWithoutTurnsAreTold) {
  TempDir dir;
  write_file(dir / "new.jsonl", R"({"type":"user","message":{"content":"hello"}})"
                                "\n"
                                R"({"type":"hologram","x":1})"
                                "\n"
                                R"({"type":"hologram","x":2})"
                                "\n"
                                "not json\n"
                                R"({"type":"user","message":{"content":"being writ)");
  write_file(dir / "hooks.jsonl", R"({"type":"attachment","attachment":{"type":"hook_success"}})"
                                  "\n");
  write_file(dir / "empty.jsonl", "\n");
  fs::create_directories(dir / "folder.jsonl");
  ReadReport report;
  ReadReport::Scope scope(report);
  EXPECT_TRUE(parse_claude_code_jsonl(dir / "new.jsonl", "/w"));
  EXPECT_FALSE(parse_claude_code_jsonl(dir / "hooks.jsonl", "/w"));
  EXPECT_FALSE(parse_claude_code_jsonl(dir / "empty.jsonl", "/w"));
  EXPECT_FALSE(parse_claude_code_jsonl(dir / "folder.jsonl", "/w"));
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"claude-code-cli: 1 file gave no session, 1 file could not be "
                                                        "read, 2 lines of unknown types, 1 line not JSON"});
  const auto details = report.details();
  EXPECT_THAT(details, ::testing::Contains("    unknown line type hologram: 2"));
  EXPECT_THAT(details,
              ::testing::Contains("    not read: " + (dir / "folder.jsonl").string() + " (not a regular file)"));
}

// Subagents live under a folder named after the parent's id, next to the parent transcript.
TEST(ClaudeCodeScan, SubagentsAreSessionsOfTheirOwnInTheirParentsFolder) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path project = dir / ".claude/projects/-home-dev-my-app";
  const std::string parent_id = "6f1e0c4a-0000-4000-8000-000000000001";
  write_file(project / (parent_id + ".jsonl"),
             R"({"type":"user","cwd":"/home/dev/my-app","message":{"content":"review this"}})"
             "\n");
  write_file(project / parent_id / "subagents/agent-a1.jsonl",
             R"({"type":"user","isSidechain":true,"cwd":"/elsewhere","message":{"content":"Review src/"}})"
             "\n"
             R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"Found two"}]}})"
             "\n");
  write_file(project / parent_id / "subagents/agent-a1.meta.json",
             R"({"agentType":"code-reviewer","description":"Review the change"})");
  write_file(project / parent_id / "subagents/agent-b2.jsonl", R"({"type":"assistant","message":{"content":"alone"}})"
                                                               "\n");
  write_file(project / parent_id / "subagents/agent-b2.meta.json", R"({"agentType":"Explore"})");
  // A session folder whose own transcript is gone: its subagents still count.
  write_file(project / "gone/subagents/agent-c3.jsonl",
             R"({"type":"assistant","cwd":"/home/dev/my app","message":{"content":"orphan"}})"
             "\n");

  // Each entry shows id, workspace, title and turn count, so one comparison covers the naming
  // rules.
  std::vector<std::string> seen;
  for (const Session& s : parse_claude_code_cli()) {
    seen.push_back(s.session_id + " | " + s.workspace.value_or("-") + " | " + s.title.value_or("-") + " | " +
                   std::to_string(s.turns.size()));
  }
  // The subagent takes its parent's recorded workspace over its own cwd. Its title is the sidecar
  // description, else agentType. An orphan folder's subagent uses the folder name as its parent id
  // and its own cwd, spaces included, rather than the decoded folder name.
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre(parent_id + " | /home/dev/my-app | - | 1",
                                                    parent_id + "/agent-a1 | /home/dev/my-app | Review the change | 2",
                                                    parent_id + "/agent-b2 | /home/dev/my-app | Explore | 1",
                                                    "gone/agent-c3 | /home/dev/my app | - | 1"));
  // Subagents come after the transcripts of their project.
  EXPECT_EQ(seen.front().substr(0, parent_id.size() + 3), parent_id + " | ");
}

// Only .jsonl files directly inside a project folder count. A text file, a nested folder and a
// transcript lying directly in the projects folder are all skipped.
TEST(ClaudeCodeScan, WalksProjectFoldersOneLevelDeep) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path projects = dir / ".claude/projects";
  const std::string line = R"({"type":"user","message":{"content":"hello"}})"
                           "\n";
  write_file(projects / "-home-dev-my-repo/a1.jsonl", line);
  write_file(projects / "-home-dev-my-repo/notes.txt", line);
  write_file(projects / "-home-dev-my-repo/sub/nested.jsonl", line);
  write_file(projects / "-srv-app/a1.jsonl", line + line);
  write_file(projects / "stray.jsonl", line);  // not inside a project folder

  auto sessions = parse_claude_code_cli();
  std::vector<std::string> seen;
  // Dereferencing is sound here because, with no cwd on any line, each workspace comes from the
  // decoded folder name.
  for (const Session& s : sessions)
    seen.push_back(*s.workspace + " " + s.session_id + " " + std::to_string(s.turns.size()));
  // The same stem in two projects gives two sessions with the same id; ids are not made unique
  // across projects.
  EXPECT_THAT(seen, UnorderedElementsAre("/home/dev/my/repo a1 1", "/srv/app a1 2"));
}

// One unreadable file costs only itself: the good transcript beside it still gives a session.
TEST(ClaudeCodeScan, AFileTooLargeToReadCostsItselfAndOurOwnExportIsNotRead) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path projects = dir / ".claude/projects";
  const std::string line = R"({"type":"user","message":{"content":"hello"}})"
                           "\n";
  write_file(projects / "-p/good.jsonl", line);
  write_file(projects / "-p/huge.jsonl", "");
  // Resizing makes the file report 40 GB without writing data, which is past the 1 GiB limit per
  // file.
  fs::resize_file(projects / "-p/huge.jsonl", 40'000'000'000);  // sparse
  // An export written into the projects folder: its JSON Lines are ours.
  write_file(projects / "x/chats.log", "\u2550\u2550\n  Quorvel v1.4.0 \u2014 Run log\n");
  write_file(projects / "x/chats.jsonl", line);

  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    sessions = parse_claude_code_cli();
  }
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].session_id, "good");
  // The skipped export folder is listed only in the details; it adds nothing to the warning line.
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"claude-code-cli: 1 file could not be read"});
  const auto details = report.details();
  EXPECT_THAT(details, ::testing::Contains("    not read: " + (projects / "-p/huge.jsonl").string() +
                                           " (larger than the 1 GiB a file may take (40 GB))"));
  EXPECT_THAT(details, ::testing::Contains("    not read, a Quorvel export: " + (projects / "x").string()));
}

// Without a .claude/projects folder the scan returns nothing. A regular file at that path cannot
// be listed, so the scan throws.
TEST(ClaudeCodeScan, MissingAndUnlistableProjectsFolder) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  EXPECT_TRUE(parse_claude_code_cli().empty());
  write_file(dir / ".claude/projects", "not a folder");
  EXPECT_THROW(parse_claude_code_cli(), fs::filesystem_error);
}

}  // namespace
}  // namespace quorvel::sources
