#include "sources/agents/codex_cli.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sources/agents/registry.h"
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
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string item(std::string_view stamp, std::string_view payload) {
  return R"({"timestamp":)" + std::string(stamp) + R"(,"type":"response_item","payload":)" + std::string(payload) +
         "}\n";
}

// Each line shows one rule; `broken` adds invalid UTF-8 bytes so that the
// same lines also go through the cleaned copy.
std::string rollout(bool broken) {
  std::string t;
  t += R"({"timestamp":"2025-11-02T08:59:00.000Z","type":"session_meta","payload":{"id":"sess-1",)"
       R"("timestamp":"2025-11-02T08:58:59.000Z","cwd":"/home/dev/app","cli_version":"0.60.0"}})"
       "\n";
  // A second header does not replace the first.
  t += R"({"timestamp":"2025-11-02T08:59:01.000Z","type":"session_meta","payload":{"id":"other","cwd":"/x"}})"
       "\n";
  t += item(
      R"("2025-11-02T08:59:02Z")",
      R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"<permissions instructions>"}]})");
  t += item(R"("2025-11-02T08:59:03Z")",
            R"({"type":"message","role":"system","content":[{"type":"input_text","text":"system words"}]})");
  t += item(R"("2025-11-02T08:59:04Z")", R"({"type":"message","role":"user","content":[{"type":"input_text",)"
                                         R"("text":"<user_instructions>\nbe brief\n</user_instructions>"}]})");
  t += item(R"("2025-11-02T08:59:05Z")",
            R"({"type":"message","role":"user","content":[{"type":"input_text",)"
            R"("text":"# AGENTS.md instructions for /home/dev/app\n\n<INSTRUCTIONS>x</INSTRUCTIONS>"}]})");
  // A preamble item beside typed text: only the typed text is kept.
  t += item(
      R"("2025-11-02T09:00:05.000Z")",
      R"({"type":"message","role":"user","content":[)"
      R"({"type":"input_text","text":"  <environment_context>\n  <cwd>/home/dev/app</cwd>\n</environment_context>"},)"
      R"({"type":"input_text","text":"Fix the build"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]})");
  // The same words again as an event, and items that are not messages.
  t +=
      R"({"timestamp":"2025-11-02T09:00:05.001Z","type":"event_msg","payload":{"type":"user_message","message":"Fix the build"}})"
      "\n";
  t += item(R"("2025-11-02T09:00:06Z")", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"hmm"}]})");
  t += item(R"("2025-11-02T09:00:07Z")", R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"})");
  t += item(R"("2025-11-02T09:00:08Z")", R"({"type":"function_call_output","call_id":"c1","output":"ok"})");
  // Several text items join on line feeds; other item types are left out.
  t += item("1762074010500",
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Looking."},)"
            R"({"type":"refusal","refusal":"no"},{"type":"output_text","text":"Done."}]})");
  // Only the user's own messages lose preambles; content may be plain text.
  t +=
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"<environment_context> quoted"}})"
      "\n";
  t += item(R"("2025-11-02T09:00:11Z")",
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"  "}]})");
  t += item(R"("2025-11-02T09:00:12Z")", R"({"type":"message","content":[{"type":"output_text","text":"no role"}]})");
  t += item(R"("2025-11-02T09:00:13Z")", R"("not an object")");
  t += "\r\n  \n\"text\"\n[1, 2]\nnot json\n";
  t +=
      item(R"("2025-11-02T09:01:00Z")",
           "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"thanks\xe2\x80\xa8"
           "bye\"}]}");
  t.insert(t.size() - 1, "\r");  // that line ends in CR LF
  if (broken)
    t += item(R"("2025-11-02T09:01:01Z")", "{\"type\":\"message\",\"role\":\"user\",\"content\":\"in\xffva\xc3lid\"}");
  t += R"({"timestamp":"2025-11-02T09:02:00Z","type":"response_item","payload":{"type":"message","role":"assis)";
  return t;
}

TEST(CodexRollout, LineRules) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "with invalid bytes" : "valid UTF-8");
    TempDir dir;
    const fs::path file = dir / "rollout-2025-11-02T08-59-00-sess-1.jsonl";
    write_file(file, rollout(broken));

    json::Reader reader;
    auto s = detail::parse_codex_rollout(reader, file);
    ASSERT_TRUE(s);
    EXPECT_EQ(brief(*s), fmt::format("codex-cli cli ws=/home/dev/app hash=- id=sess-1 title=- "
                                     "created=2025-11-02T09:00:05.000Z turns={}",
                                     broken ? 5 : 4));
    std::vector<std::string> want = {
        "user @2025-11-02T09:00:05.000Z model=- images=0: Fix the build",
        "assistant @2025-11-02T09:00:10.500000+00:00 model=- images=0: Looking.\nDone.",
        "assistant @- model=- images=0: <environment_context> quoted",
        "user @2025-11-02T09:01:00Z model=- images=0: thanks\xe2\x80\xa8"
        "bye",
    };
    if (broken) want.push_back("user @2025-11-02T09:01:01Z model=- images=0: invalid");
    EXPECT_EQ(briefs(s->turns), want);
  }
}

TEST(CodexRollout, IdentityWithoutOrBeforeTheHeaderShape) {
  TempDir dir;
  const std::string typed =
      R"({"timestamp":"2025-06-01T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user",)"
      R"("content":[{"type":"input_text","text":"hello"}]}})"
      "\n";
  // No header: the file name is the id, and there is no workspace.
  write_file(dir / "rollout-no-header.jsonl", typed);
  // A numeric id takes its text form.
  write_file(dir / "numeric.jsonl", R"({"type":"session_meta","payload":{"id":12345678901234567890123}})"
                                    "\n" +
                                        typed);
  // Early rollouts: a bare header line, then each item as a line of its own.
  write_file(dir / "rollout-2025-05-07T17-24-21-early.jsonl",
             R"({"id":"early-1","timestamp":"2025-05-07T17:24:21.123Z","instructions":null})"
             "\n"
             R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x"}]})"
             "\n"
             R"({"record_type":"state"})"
             "\n"
             R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]})"
             "\n"
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"hello"}]})"
             "\n");

  const struct {
    std::string_view file, id;
    std::optional<std::string> workspace, created;
    size_t turns;
  } cases[] = {
      {"rollout-no-header.jsonl", "rollout-no-header", std::nullopt, "2025-06-01T10:00:00Z", 1},
      {"numeric.jsonl", "12345678901234567890123", std::nullopt, "2025-06-01T10:00:00Z", 1},
      {"rollout-2025-05-07T17-24-21-early.jsonl", "early-1", std::nullopt, std::nullopt, 2},
  };
  json::Reader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = detail::parse_codex_rollout(reader, dir / c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->session_id, c.id);
    EXPECT_EQ(s->workspace, c.workspace);
    EXPECT_EQ(s->created, c.created);
    EXPECT_EQ(s->turns.size(), c.turns);
  }
}

TEST(CodexRollout, NoRecordWithoutAConversationTurn) {
  TempDir dir;
  write_file(dir / "empty.jsonl", "");
  write_file(dir / "header.jsonl", R"({"type":"session_meta","payload":{"id":"h","cwd":"/w"}})"
                                   "\n");
  fs::create_directories(dir / "folder.jsonl");
  json::Reader reader;
  for (const char* name : {"empty.jsonl", "header.jsonl", "folder.jsonl", "missing.jsonl"}) {
    EXPECT_FALSE(detail::parse_codex_rollout(reader, dir / name)) << name;
  }
}

TEST(CodexRollout, RealRolloutsOfThreeVersions) {
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/codex/home");
  // 0.47 and 0.98 hold only the agent's own preambles and instructions; the
  // renamed 0.153 rollout is a real conversation and is read for its suffix.
  auto sessions = parse_codex_rollouts();
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  EXPECT_EQ(s.session_id, "01a0853e-a76d-79a0-9386-9cf66d19e2e1");
  EXPECT_EQ(s.workspace, "/Users/windows/Documents/ai-analyzer-tests/codex-code");
  EXPECT_EQ(s.created, "2026-09-09T08:18:20.264Z");
  std::vector<std::string> roles;
  for (const Turn& t : s.turns) roles.push_back(t.role);
  EXPECT_THAT(roles, ElementsAre("user", "assistant", "assistant", "assistant"));
  EXPECT_THAT(s.turns[0].content, StartsWith("Implement a Python CLI called wordfreq"));
  EXPECT_THAT(s.turns[1].content, StartsWith("I\xe2\x80\x99ll inspect the repository structure"));
  EXPECT_EQ(s.turns[3].timestamp, "2026-09-09T08:19:05.751Z");
  EXPECT_THAT(s.turns[3].content, StartsWith("Implemented `wordfreq` with:\n\n- `python3 -m wordfreq`"));
}

TEST(CodexScan, WalksSessionsDepthFirstAndComesBeforeTheFolderWalk) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path sessions = dir / ".codex/sessions";
  const auto typed = [](std::string_view id) {
    return R"({"type":"session_meta","payload":{"id":")" + std::string(id) +
           R"("}})"
           "\n"
           R"({"type":"response_item","payload":{"type":"message","role":"user","content":"hi"}})"
           "\n";
  };
  write_file(sessions / "2025/01/02/rollout-deep.jsonl", typed("deep"));
  write_file(sessions / "2025/01/02/notes.txt", typed("txt"));
  write_file(sessions / "2025/01/02/nothing.jsonl", "{}\n");
  write_file(sessions / "top.jsonl", typed("top"));
  write_file(dir / "elsewhere/rollout-linked.jsonl", typed("linked"));
  fs::create_directory_symlink(dir / "elsewhere", sessions / "2025/linked");
  // A chat file the folder walk reads.
  write_file(sessions / "2025/01/02/chat.json", R"({"id":"walked","messages":[{"role":"user","content":"hi"}]})");

  EXPECT_THAT(
      [] {
        std::vector<std::string> ids;
        for (const Session& s : detail::scan_agent("codex-cli")) ids.push_back(s.session_id);
        return ids;
      }(),
      ElementsAre("top", "deep", "walked"));

  fs::remove_all(sessions);
  EXPECT_TRUE(parse_codex_rollouts().empty());
}

}  // namespace
}  // namespace quorvel::sources
