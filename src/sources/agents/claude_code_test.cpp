#include "sources/agents/claude_code.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/json_lines.h"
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
  for (const auto& c : cases) EXPECT_EQ(detail::decode_claude_project_dirname(c.name), c.workspace) << c.name;
}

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
  for (const auto& c : cases) EXPECT_EQ(drop_invalid_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Each line of the transcript below shows one rule; `broken` adds invalid
// UTF-8 bytes so that the same lines go through the cleaned copy.
std::string transcript(bool broken) {
  std::string t;
  // A byte-order mark makes the first line unreadable JSON.
  t += "\xef\xbb\xbf{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"behind the mark\"}}\n";
  t += R"({"type":"summary","summary":"s","message":{"role":"user","content":"summary"}})"
       "\n";
  t += R"({"type":"meta","message":{"role":"user","content":"meta"}})"
       "\n";
  // Line separator and next-line characters inside a string do not split
  // the line; a trailing line separator outside the JSON is trimmed.
  t += "{\"type\":\"assistant\",\"message\":{\"content\":\"a\xe2\x80\xa8"
       "b\xc2\x85"
       "c\"}}\xe2\x80\xa8\n";
  t += R"({"type":"user","message":{"content":"typed user"},"timestamp":1700000000123})"
       "\r\n";
  t += "\r\n   \n\n";
  t += R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"role wins"}]},)"
       R"("timestamp":"2024-01-01T00:00:00Z"})"
       "\r\n";
  t += R"({"type":"progress","message":{"content":"no role"}})"
       "\n";
  t += R"({"type":"x","message":"plain text","role":"system","content":"own members","timestamp":5})"
       "\n";
  t += R"({"type":"user","message":{"content":[{"type":"image","source":{"type":"base64",)"
       R"("media_type":"image/png","data":"iVBORw0KGgo="}}]}})"
       "\n";
  t += R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"","signature":"x"}]}})"
       "\n";
  t += R"({"type":"user","timestamp":"","message":{"content":"message time","timestamp":"m-ts"}})"
       "\n";
  if (broken) t += "{\"type\":\"user\",\"message\":{\"content\":\"in\xffva\xc3lid\"}}\n";
  t += "[1, 2]\n\"text\"\nnot json\n";
  t += R"({"type":"user","message":{"content":"cut off wh)";  // partial last line
  return t;
}

TEST(ClaudeTranscript, LineRules) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "with invalid bytes" : "valid UTF-8");
    TempDir dir;
    const fs::path file = dir / "0b1c-session.jsonl";
    write_file(file, transcript(broken));

    auto s = parse_claude_code_jsonl(file, "/home/dev/repo");
    ASSERT_TRUE(s);
    // The first kept turn has no time; the created time is the first one seen.
    EXPECT_EQ(brief(*s), fmt::format("claude-code-cli cli ws=/home/dev/repo hash=- id=0b1c-session title=- "
                                     "created=2023-11-14T22:13:20.123000+00:00 turns={}",
                                     broken ? 7 : 6));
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
    ASSERT_EQ(s->turns[4].images.size(), 1u);
    EXPECT_EQ(s->turns[4].images[0].mime, "image/png");
    EXPECT_EQ(s->turns[4].images[0].data_b64, "iVBORw0KGgo=");
  }
}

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

TEST(ClaudeTranscript, TitleLines) {
  const std::string turn = R"({"type":"user","uuid":"u1","message":{"content":"hello"}})"
                           "\n";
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
    EXPECT_EQ(s->turns.size(), c.name.starts_with("summary of a line") ? 2u : 1u);
  }
}

TEST(ClaudeTranscript, RealGeneratedTitle) {
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  auto s = parse_claude_code_jsonl(fs::path(QUORVEL_REALWORLD) / "claude-code/hook-trace-stop-hook-error.jsonl", "/w");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Run three");
}

TEST(ClaudeCodeScan, RealWindowsProjectFolder) {
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/claude-code/home");
  auto sessions = parse_claude_code_cli();
  // The hook-only transcript gives nothing; the subagent folders are not read.
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  EXPECT_EQ(s.workspace, "C--Users-mmazur--local-bin");
  EXPECT_EQ(s.session_id, "e8ef351c-a49d-408e-a137-356a5ada8960");
  EXPECT_EQ(s.created, "2026-07-08T05:50:36.989Z");
  ASSERT_EQ(s.turns.size(), 8u);
  std::vector<std::string> roles;
  for (const Turn& t : s.turns) roles.push_back(t.role);
  EXPECT_EQ(roles,
            (std::vector<std::string>{"user", "user", "user", "user", "assistant", "user", "user", "assistant"}));
  EXPECT_EQ(s.turns[4].content, "Not logged in \xc2\xb7 Please run /login");
  EXPECT_EQ(s.turns[2].content.find("\x1b[1mSonnet 5\x1b[22m") != std::string::npos, true);
  EXPECT_EQ(s.turns[7].content.rfind("Done \xe2\x80\x94 created a shortcut", 0), 0u);
}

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
  for (const Session& s : sessions)
    seen.push_back(*s.workspace + " " + s.session_id + " " + std::to_string(s.turns.size()));
  EXPECT_THAT(seen, UnorderedElementsAre("/home/dev/my/repo a1 1", "/srv/app a1 2"));
}

TEST(ClaudeCodeScan, MissingAndUnlistableProjectsFolder) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  EXPECT_TRUE(parse_claude_code_cli().empty());
  write_file(dir / ".claude/projects", "not a folder");
  EXPECT_THROW(parse_claude_code_cli(), fs::filesystem_error);
}

}  // namespace
}  // namespace quorvel::sources
