/*
 * Checks how Codex CLI rollouts become sessions by writing JSON Lines files into temporary folders
 * and calling detail::parse_codex_rollout, parse_codex_rollouts or the registry's scan, with HOME
 * redirected where a scan is involved. Each call runs inside a ReadReport::Scope, so the warnings
 * and details it reports can be compared with the expected text. Turns and sessions are compared
 * through their brief text forms: role, timestamp, model, image count and content. Within each
 * test a single json::Reader is reused across files.
 */
#include "sources/agents/codex_cli.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/read_report.h"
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
using ::testing::EndsWith;
using ::testing::StartsWith;

// Builds one response_item line. The stamp is pasted in raw, so the caller writes a quoted string,
// or a bare number as in the millisecond case below; the line ends with a newline.
std::string item(std::string_view stamp, std::string_view payload) {
  return R"({"timestamp":)" + std::string(stamp) + R"(,"type":"response_item","payload":)" + std::string(payload) +
         "}\n";
}

// Each line shows one rule; `broken` adds invalid UTF-8 bytes so that the
// same lines also go through the cleaned copy.
std::string rollout(bool broken) {
  // Lines are read in order, and the Rollout state carries between them (the first header, the
  // current model), so the sequence below matters.
  std::string t;
  // The payload's own timestamp (08:58:59) beats the line's (08:59:00) for the start time, because
  // take_meta only falls back to the line time when the payload has none.
  t += R"({"timestamp":"2025-11-02T08:59:00.000Z","type":"session_meta","payload":{"id":"sess-1",)"
       R"("timestamp":"2025-11-02T08:58:59.000Z","cwd":"/home/dev/app","cli_version":"0.60.0"}})"
       "\n";
  // A second header does not replace the first.
  t += R"({"timestamp":"2025-11-02T08:59:01.000Z","type":"session_meta","payload":{"id":"other","cwd":"/x",)"
       R"("timestamp":"2025-11-02T08:59:01.000Z"}})"
       "\n";
  // Developer and system messages are hidden roles: take_message drops them before looking at
  // their content.
  t += item(
      R"("2025-11-02T08:59:02Z")",
      R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"<permissions instructions>"}]})");
  t += item(R"("2025-11-02T08:59:03Z")",
            R"({"type":"message","role":"system","content":[{"type":"input_text","text":"system words"}]})");
  // The only item here is a preamble, so the text comes out empty and, with no image, no turn is
  // made.
  t += item(R"("2025-11-02T08:59:04Z")", R"({"type":"message","role":"user","content":[{"type":"input_text",)"
                                         R"("text":"<user_instructions>\nbe brief\n</user_instructions>"}]})");
  // The newer instruction-file opening is dropped the same way as the older tag above.
  t += item(R"("2025-11-02T08:59:05Z")",
            R"({"type":"message","role":"user","content":[{"type":"input_text",)"
            R"("text":"# AGENTS.md instructions for /home/dev/app\n\n<INSTRUCTIONS>x</INSTRUCTIONS>"}]})");
  // A preamble item beside typed text and an image: the typed text and the
  // image are kept.
  t += item(
      R"("2025-11-02T09:00:05.000Z")",
      R"({"type":"message","role":"user","content":[)"
      R"({"type":"input_text","text":"  <environment_context>\n  <cwd>/home/dev/app</cwd>\n</environment_context>"},)"
      R"({"type":"input_text","text":"Fix the build"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]})");
  // The same words again as an event, and the model's reasoning: not turns.
  t +=
      R"({"timestamp":"2025-11-02T09:00:05.001Z","type":"event_msg","payload":{"type":"user_message","message":"Fix the build"}})"
      "\n";
  // Reasoning is a skipped item kind: it is neither a turn nor reported.
  t += item(R"("2025-11-02T09:00:06Z")", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"hmm"}]})");
  // Empty arguments give a tool turn that holds only the tool's name, as the expected "shell"
  // shows.
  t += item(R"("2025-11-02T09:00:07Z")", R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"})");
  // Plain-text output that does not open with '{' is kept as it is, giving "ok".
  t += item(R"("2025-11-02T09:00:08Z")", R"({"type":"function_call_output","call_id":"c1","output":"ok"})");
  // Several text items join on line feeds; other item types are left out.
  t += item("1762074010500",
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Looking."},)"
            R"({"type":"refusal","refusal":"no"},{"type":"output_text","text":"Done."}]})");
  // Only the user's own messages lose preambles; content may be plain text.
  t +=
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"<environment_context> quoted"}})"
      "\n";
  // Text that is only whitespace trims to empty, so no turn is made.
  t += item(R"("2025-11-02T09:00:11Z")",
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"  "}]})");
  // A message without a role is left out silently, before its content is read.
  t += item(R"("2025-11-02T09:00:12Z")", R"({"type":"message","content":[{"type":"output_text","text":"no role"}]})");
  // A payload that is not an object goes to report_unknown_records with an empty type; this is the
  // "1 line of an unknown type" in the warning.
  t += item(R"("2025-11-02T09:00:13Z")", R"("not an object")");
  // The blank lines, including the one that is only CR LF, are not counted; the bare string, the
  // array and the plain text make up the "3 lines not JSON" in the expected warning.
  t += "\r\n  \n\"text\"\n[1, 2]\nnot json\n";
  t +=
      item(R"("2025-11-02T09:01:00Z")",
           "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"thanks\xe2\x80\xa8"
           "bye\"}]}");
  // Inserting CR before the final newline makes this last complete line end in CR LF; the expected
  // content shows no CR, so it is stripped.
  t.insert(t.size() - 1, "\r");  // that line ends in CR LF
  // Only with broken set: the invalid bytes are dropped from the text, giving "invalid" and a
  // seventh turn.
  if (broken)
    t += item(R"("2025-11-02T09:01:01Z")", "{\"type\":\"message\",\"role\":\"user\",\"content\":\"in\xffva\xc3lid\"}");
  // A last line still being written is no loss.
  t += R"({"timestamp":"2025-11-02T09:02:00Z","type":"response_item","payload":{"type":"message","role":"assis)";
  // The unterminated tail line is neither a turn nor a broken record, which is why the warning
  // count stays at 3 in both variants.
  return t;
}

// Runs the same file once as valid UTF-8 and once with invalid bytes; the results may differ only
// by the extra turn.
TEST(CodexRollout, LineRules) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "with invalid bytes" : "valid UTF-8");
    TempDir dir;
    // The file name also ends in sess-1, but the id comes from the header, so this name is never
    // used.
    const fs::path file = dir / "rollout-2025-11-02T08-59-00-sess-1.jsonl";
    write_file(file, rollout(broken));

    json::Reader reader;
    ReadReport report;
    std::optional<Session> s;
    {
      ReadReport::Scope scope(report);
      s = detail::parse_codex_rollout(reader, file);
    }
    // A null result would mean the file was unreadable or gave no turn.
    ASSERT_TRUE(s);
    // The session starts when the CLI did, before the first message.
    EXPECT_EQ(brief(*s), fmt::format("codex-cli cli ws=/home/dev/app hash=- id=sess-1 title=- "
                                     "created=2025-11-02T08:58:59.000Z turns={}",
                                     broken ? 7 : 6));
    // Timestamps go through to_iso. The number 1762074010500, read as milliseconds, becomes
    // 09:00:10.500000+00:00. The line with no timestamp shows "@-", and every model is "-" because
    // no settings line came first.
    std::vector<std::string> want = {
        "user @2025-11-02T09:00:05.000Z model=- images=1: Fix the build",
        "tool @2025-11-02T09:00:07Z model=- images=0: shell",
        "tool @2025-11-02T09:00:08Z model=- images=0: ok",
        "assistant @2025-11-02T09:00:10.500000+00:00 model=- images=0: Looking.\nDone.",
        "assistant @- model=- images=0: <environment_context> quoted",
        "user @2025-11-02T09:01:00Z model=- images=0: thanks\u2028bye",
    };
    // The extra turn from the broken variant comes last, after the CR LF line.
    if (broken) want.push_back("user @2025-11-02T09:01:01Z model=- images=0: invalid");
    // The order of turns follows the line order; earlier headers, hidden roles and preambles leave
    // no gaps.
    EXPECT_EQ(briefs(s->turns), want);
    // The payload that is no object is a record of no known type.
    EXPECT_EQ(report.warnings(), std::vector<std::string>{"codex-cli: 1 line of an unknown type, 3 lines not JSON"});
  }
}

// Each case checks how one kind of call, result, settings line or marker turns into tool or system
// turns.
TEST(CodexRollout, ToolCallsModelsAndMarkers) {
  const std::string header =
      R"({"timestamp":"2026-01-05T10:00:00Z","type":"session_meta","payload":{"id":"s","cwd":"/w"}})"
      "\n";
  // Doubled braces are fmt's escapes for literal JSON braces; the type and payload are pasted in
  // raw.
  const auto line = [](std::string_view type, std::string_view stamp, std::string_view payload) {
    return fmt::format(R"({{"timestamp":"{}","type":"{}","payload":{}}})"
                       "\n",
                       stamp, type, payload);
  };
  // Produces a turn_context line whose top-level "model" matches the first path in kContextModel.
  const auto context = [&](std::string_view model) {
    return line("turn_context", "t0", fmt::format(R"({{"cwd":"/w","model":"{}"}})", model));
  };
  // In the model case: t1 is a user turn, so it carries no model. At t2 the model is gpt-a. At t3
  // the second context path sets gpt-b. At t5 world_state's state.model sets gpt-c. At t6 a
  // context line without a model leaves gpt-c in place, because first_text_at finds nothing.
  const struct {
    std::string_view name;
    std::string lines;
    std::vector<std::string> turns;
  } cases[] = {
      {"a command list and a result stored as JSON text",
       context("gpt-5") +
           line("response_item", "t1",
                R"({"type":"function_call","name":"shell","call_id":"c",)"
                R"("arguments":"{\"command\":[\"bash\",\"-lc\",\"ls -la\"],\"workdir\":\"/w\"}"})") +
           line("response_item", "t2",
                R"({"type":"function_call_output","call_id":"c",)"
                R"("output":"{\"output\":\"a\\nb\\n\",\"metadata\":{\"exit_code\":0}}"})"),
       {"tool @t1 model=gpt-5 images=0: shell: bash -lc ls -la", "tool @t2 model=gpt-5 images=0: a\nb\n"}},
      {"a command as text; arguments that are no JSON; a search names its pattern",
       line("response_item", "t1",
            R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"git status\"}"})") +
           line("response_item", "t2", R"({"type":"function_call","name":"view","arguments":"{not json"})") +
           line("response_item", "t3",
                R"({"type":"function_call","name":"grep","arguments":"{\"path\":\"src\",\"pattern\":\"TODO\"}"})") +
           line("response_item", "t4", R"({"type":"function_call_output","output":"{\"no\":\"output\"}"})"),
       {"tool @t1 model=- images=0: exec_command: git status", "tool @t2 model=- images=0: view",
        "tool @t3 model=- images=0: grep: TODO", "tool @t4 model=- images=0: {\"no\":\"output\"}"}},
      {"a free-form tool: its input is the argument; its output a list of texts",
       line("response_item", "t1",
            R"({"type":"custom_tool_call","name":"apply_patch","call_id":"c",)"
            R"("input":"*** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch\n"})") +
           line("response_item", "t2",
                R"({"type":"custom_tool_call_output","call_id":"c","output":[)"
                R"({"type":"input_text","text":"Script completed\nOutput:\n"},{"type":"input_text","text":"done"},)"
                R"({"type":"input_text","text":"again"}]})"),
       {"tool @t1 model=- images=0: apply_patch: *** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch",
        "tool @t2 model=- images=0: Script completed\nOutput:\ndone\nagain"}},
      {"built-in tools name no tool of their own",
       line("response_item", "t1",
            R"({"type":"local_shell_call","call_id":"c","status":"completed",)"
            R"("action":{"type":"exec","command":["ls","-a"]}})") +
           line("response_item", "t2",
                R"({"type":"web_search_call","status":"completed","action":{"type":"search","query":"simdjson"}})"),
       {"tool @t1 model=- images=0: local_shell: ls -a", "tool @t2 model=- images=0: web_search: simdjson"}},
      {"stored output loses its colour codes and keeps other controls",
       line("response_item", "t1", R"({"type":"function_call_output","output":"\u001b[1;31mred\u001b[0m\u0007!"})"),
       {"tool @t1 model=- images=0: red\a!"}},
      {"the model of the latest settings line, on the model's and the tools' turns",
       context("gpt-a") +
           line("response_item", "t1",
                R"({"type":"message","role":"user","content":[{"type":"input_text","text":"q"}]})") +
           line("response_item", "t2",
                R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"}]})") +
           line("turn_context", "t3", R"({"collaboration_mode":{"mode":"plan","settings":{"model":"gpt-b"}}})") +
           line("response_item", "t4", R"({"type":"function_call","name":"ls","arguments":"{}"})") +
           line("world_state", "t5", R"({"full":true,"state":{"model":"gpt-c"}})") +
           line("turn_context", "t6", R"({"cwd":"/w"})") +
           line("response_item", "t7",
                R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"b"}]})"),
       {"user @t1 model=- images=0: q", "assistant @t2 model=gpt-a images=0: a", "tool @t4 model=gpt-b images=0: ls",
        "assistant @t7 model=gpt-c images=0: b"}},
      {"the CLI's own markers and summaries",
       line("response_item", "t1",
            R"({"type":"message","role":"user","content":[{"type":"input_text",)"
            R"("text":"<turn_aborted>\nThe user interrupted the turn.\n</turn_aborted>"}]})") +
           line("response_item", "t2",
                R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<turn_aborted>"}]})") +
           line("compacted", "t3", R"({"message":"Earlier: the build was fixed.","replacement_history":[]})") +
           line("compacted", "t4", R"({"message":""})"),
       {"system @t1 model=- images=0: <turn_aborted>\nThe user interrupted the turn.\n</turn_aborted>",
        "system @t2 model=- images=0: <turn_aborted>", "system @t3 model=- images=0: Earlier: the build was fixed."}},
  };
  // A single file is overwritten for each case, so every case is read from a fresh file while
  // sharing one reader.
  TempDir dir;
  json::Reader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is prepended so that every case has an id and a folder; it never becomes a turn
    // itself.
    write_file(dir / "r.jsonl", header + c.lines);
    ReadReport report;
    // A fresh report per case: report.empty() then shows that no case reports anything, including
    // the unparsable "{not json" arguments.
    ReadReport::Scope scope(report);
    auto s = detail::parse_codex_rollout(reader, dir / "r.jsonl");
    ASSERT_TRUE(s);
    // Each case's expected turns are compared in full and in order.
    EXPECT_EQ(briefs(s->turns), c.turns);
    EXPECT_TRUE(report.empty());
  }
}

// Checks where the id, workspace and start time come from when the header is missing, numeric, or
// in the early bare form.
TEST(CodexRollout, IdentityWithoutOrBeforeTheHeaderShape) {
  TempDir dir;
  const std::string typed =
      R"({"timestamp":"2025-06-01T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user",)"
      R"("content":[{"type":"input_text","text":"hello"}]}})"
      "\n";
  // No header: the file name is the id, there is no workspace, and the
  // first turn's time is the start.
  write_file(dir / "rollout-no-header.jsonl", typed);
  // A numeric id takes its text form; without a time of its own the header
  // line's time is the start.
  write_file(dir / "numeric.jsonl",
             R"({"timestamp":"2025-06-01T09:59:00Z","type":"session_meta","payload":{"id":12345678901234567890123}})"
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
             R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}"})"
             "\n"
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"hello"}]})"
             "\n");

  // Expected turn counts: the early file gives 3 ("hi", the shell call, "hello"), because its
  // preamble message is dropped; the other two files give 1 each.
  const struct {
    std::string_view file, id;
    std::optional<std::string> workspace, created;
    size_t turns;
  } cases[] = {
      {"rollout-no-header.jsonl", "rollout-no-header", std::nullopt, "2025-06-01T10:00:00Z", 1},
      {"numeric.jsonl", "12345678901234567890123", std::nullopt, "2025-06-01T09:59:00Z", 1},
      {"rollout-2025-05-07T17-24-21-early.jsonl", "early-1", std::nullopt, "2025-05-07T17:24:21.123Z", 3},
  };
  // One report covers all three files, so any warning from any of them would fail the final check.
  json::Reader reader;
  ReadReport report;
  ReadReport::Scope scope(report);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = detail::parse_codex_rollout(reader, dir / c.file);
    ASSERT_TRUE(s);
    // The numeric id is far larger than any 64-bit integer, yet its digits come through whole via
    // text_form.
    EXPECT_EQ(s->session_id, c.id);
    EXPECT_EQ(s->workspace, c.workspace);
    EXPECT_EQ(s->created, c.created);
    EXPECT_EQ(s->turns.size(), c.turns);
  }
  // The early file's record_type line is skipped without being reported, because read_line reports
  // typeless lines only when they lack record_type.
  EXPECT_TRUE(report.empty());
}

// Checks which failures return no session and how each loss is counted and described in the
// report.
TEST(CodexRollout, LossesAreTold) {
  TempDir dir;
  const std::string header = R"({"type":"session_meta","payload":{"id":"h","cwd":"/w"}})"
                             "\n";
  const std::string hello = R"({"type":"response_item","payload":{"type":"message","role":"user","content":"hello"}})"
                            "\n";
  // An empty file and a header-only file both set holds_something false, so they return nothing
  // without being counted as files that gave no session.
  write_file(dir / "empty.jsonl", "");
  write_file(dir / "header.jsonl", header);
  // The only message here is a preamble: holds_something is set but no turn is made, so this file
  // is the one counted as giving no session.
  write_file(dir / "preambles.jsonl",
             header + R"({"type":"response_item","payload":{"type":"message","role":"user","content":[)"
                      R"({"type":"input_text","text":"<environment_context>x</environment_context>"}]}})"
                      "\n");
  // Unknown kinds: future_line twice, future_item once through take_item, and one line with no
  // type make the 4 unknown lines; "{broken" is the 1 line not JSON.
  write_file(dir / "unknown.jsonl", header + hello +
                                        R"({"type":"future_line","payload":{}})"
                                        "\n"
                                        R"({"type":"future_line"})"
                                        "\n"
                                        R"({"type":"response_item","payload":{"type":"future_item"}})"
                                        "\n"
                                        R"({"no":"type"})"
                                        "\n"
                                        "{broken\n");
  // A folder with a rollout's name cannot be read as a file, so together with missing.jsonl it
  // makes the 2 unreadable files.
  fs::create_directories(dir / "folder.jsonl");

  ReadReport report;
  {
    ReadReport::Scope scope(report);
    json::Reader reader;
    // Each of these returns no value; the differences show only in the report.
    for (const char* name : {"empty.jsonl", "header.jsonl", "preambles.jsonl", "folder.jsonl", "missing.jsonl"}) {
      EXPECT_FALSE(detail::parse_codex_rollout(reader, dir / name)) << name;
    }
    // Unknown lines cost only themselves.
    auto s = detail::parse_codex_rollout(reader, dir / "unknown.jsonl");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->turns.size(), 1u);
  }
  const std::vector<std::string> details = report.details();
  ASSERT_FALSE(details.empty());
  // The first detail line is the summary; the lines that follow break it down by path and by type.
  EXPECT_EQ(details[0],
            "codex-cli: 1 file gave no session, 2 files could not be read, 4 lines of unknown types, 1 line not JSON");
  EXPECT_THAT(details, ::testing::Contains("    no session: " + (dir / "preambles.jsonl").string()));
  EXPECT_THAT(details, ::testing::Contains("    unknown line type future_line: 2"));
  EXPECT_THAT(details, ::testing::Contains("    unknown line type future_item: 1"));
  // A line with no type is listed under the label "(no type)".
  EXPECT_THAT(details, ::testing::Contains("    unknown line type (no type): 1"));
  EXPECT_THAT(details, ::testing::Contains(StartsWith("    not read: " + (dir / "folder.jsonl").string() + " (")));
}

// The three rollouts of tests/data/codex are the real-world samples, byte
// for byte.
TEST(CodexRollout, RealRolloutsOfThreeVersions) {
  // HOME points at the test data, so the scan reads that folder's .codex/sessions.
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/codex/home");
  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    // Two of the three rollouts return no session; they appear only in the warning count.
    sessions = parse_codex_rollouts();
  }
  // 0.47 and 0.98 hold only the agent's own preambles and instructions: told
  // as files that gave no session. The renamed 0.153 rollout is a real
  // conversation and is read for its suffix.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"codex-cli: 2 files gave no session"});
  const Session& s = sessions[0];
  EXPECT_EQ(brief(s),
            "codex-cli cli ws=/Users/windows/Documents/ai-analyzer-tests/codex-code hash=- "
            "id=01a0853e-a76d-79a0-9386-9cf66d19e2e1 title=- created=2026-09-09T08:17:51.043Z turns=12");
  // roles tallies turns by role; order records the first letter of each role, in turn order.
  std::map<std::string, int> roles;
  std::string order;
  for (const Turn& t : s.turns) {
    ++roles[t.role];
    order += t.role[0];
    if (t.role != "user") {
      // Every assistant and tool turn takes its model from the latest settings line; user turns
      // are never given one.
      EXPECT_EQ(t.model, "gpt-5.6-luna") << brief(t);
    }
  }
  EXPECT_EQ(roles, (std::map<std::string, int>{{"assistant", 3}, {"tool", 8}, {"user", 1}}));
  // One user message, then tool calls and results between the model's messages.
  EXPECT_EQ(order, "uattttatttta");
  EXPECT_THAT(s.turns[0].content, StartsWith("Implement a Python CLI called wordfreq"));
  EXPECT_THAT(s.turns[1].content, StartsWith("I\xe2\x80\x99ll inspect the repository structure"));
  EXPECT_THAT(s.turns[2].content, StartsWith("exec: const r = await tools.exec_command({cmd:\"pwd && rg --files"));
  // A free-form tool's input is kept whole.
  EXPECT_THAT(s.turns[2].content, EndsWith("\ntext(r.output);"));
  EXPECT_THAT(s.turns[5].content, StartsWith("Script completed\nWall time 0.3 seconds\nOutput:\nBuild a Python CLI"));
  // The last turn keeps its line's timestamp, including the milliseconds.
  EXPECT_EQ(s.turns[11].timestamp, "2026-09-09T08:19:05.751Z");
  EXPECT_THAT(s.turns[11].content, StartsWith("Implemented `wordfreq` with:\n\n- `python3 -m wordfreq`"));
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
  // Nested three levels down, so it comes after top.jsonl, which sits in the root's own file list.
  write_file(sessions / "2025/01/02/rollout-deep.jsonl", typed("deep"));
  write_file(sessions / "2025/01/02/notes.txt", typed("txt"));
  // "{}" has neither a type nor an id: it is reported as an unknown line, and the file gives no
  // session.
  write_file(sessions / "2025/01/02/nothing.jsonl", "{}\n");
  write_file(sessions / "top.jsonl", typed("top"));
  write_file(dir / "elsewhere/rollout-linked.jsonl", typed("linked"));
  // A link to a folder is not entered, so "linked" must not appear among the ids.
  fs::create_directory_symlink(dir / "elsewhere", sessions / "2025/linked");
  // A chat file the folder walk reads.
  write_file(sessions / "2025/01/02/chat.json", R"({"id":"walked","messages":[{"role":"user","content":"hi"}]})");

  EXPECT_THAT(
      [] {
        std::vector<std::string> ids;
        // The registry's scan for "codex-cli" yields the rollouts first, then the chat found by
        // the folder walk.
        for (const Session& s : detail::scan_agent("codex-cli")) ids.push_back(s.session_id);
        return ids;
      }(),
      ElementsAre("top", "deep", "walked"));

  // Once the sessions folder is gone, the root is not a directory and the rollout scan returns an
  // empty list.
  fs::remove_all(sessions);
  EXPECT_TRUE(parse_codex_rollouts().empty());
}

}  // namespace
}  // namespace quorvel::sources
