/*
 * Tests the Cline task reader on folders written into a temporary directory. The tests cover how
 * each block of the API history gets its role, and how the metadata and UI log supply a title, a
 * start time and, when the history yields nothing, the turns. They also cover how task folders are
 * passed over, reported or made to throw. One test reads a real exported task and skips when no
 * samples are present.
 */
#include "sources/editors/cline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "model/read_report.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

TEST(ClineTasks, RealTaskReadsTheApiHistoryOnly) {
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  TempDir dir;
  const fs::path sample = fs::path(QUORVEL_REALWORLD) / "cline/exported_conversation_1769053680585";
  fs::create_directories(dir / "tasks");
  fs::copy(sample, dir / "tasks/1769053680585");
  auto sessions = parse_cline_tasks(dir / "tasks", "roo", "vscode");
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  EXPECT_EQ(s.source, "roo");
  EXPECT_EQ(s.editor, "vscode");
  EXPECT_EQ(s.session_id, "1769053680585");
  EXPECT_FALSE(s.workspace);
  EXPECT_FALSE(s.workspace_hash);
  // The metadata holds neither a title nor a time; the history gives the
  // turns, and the UI log the time the task began.
  EXPECT_FALSE(s.title);
  EXPECT_EQ(s.created, "2026-01-22T03:48:00.628000+00:00");
  // One typed task; 46 tool calls with their results; 7 answers and the
  // closing result; Cline's editor state before each request.
  std::map<std::string, int> roles;
  for (const auto& t : s.turns) {
    ++roles[t.role];
    EXPECT_FALSE(t.timestamp);
    EXPECT_FALSE(t.content.empty());
    EXPECT_TRUE(t.images.empty());
  }
  // The 92 tool turns are the 46 calls and their 46 results, each a turn of its own. The 8
  // assistant turns are the 7 answers and the attempt_completion result, which reads as words
  // because it is a spoken tool.
  EXPECT_EQ(roles, (std::map<std::string, int>{{"assistant", 8}, {"system", 47}, {"tool", 92}, {"user", 1}}));
  EXPECT_EQ(s.turns[0].role, "user");
  EXPECT_THAT(s.turns[0].content, ::testing::HasSubstr("Dockerized codebase"));
  EXPECT_EQ(s.turns[3].content, "read_file: ActionSystem.cs");
}

TEST(ClineTask, EachTurnSaysWhoSpoke) {
  TempDir dir;
  write_file(dir / "t/api_conversation_history.json", R"([
    {"role": "user", "content": [{"type": "text", "text": "<task>\nFix it\n</task>"},
                                 {"type": "text", "text": "<environment_details>\nfiles</environment_details>"}]},
    {"role": "assistant", "content": [{"type": "thinking", "thinking": "hm"}, {"type": "text", "text": "Reading."},
                                      {"type": "tool_use", "name": "execute_command", "input": {"command": "make", "requires_approval": false}}]},
    {"role": "user", "content": [{"type": "text", "text": "[execute_command for 'make'] Result:\n\u001b[31merror\u001b[0m"},
                                 {"type": "text", "text": "# TODO LIST UPDATE REQUIRED - update it"},
                                 {"type": "text", "text": "<environment_details>\nfiles</environment_details>"}]},
    {"role": "assistant", "content": [{"type": "tool_use", "name": "ask_followup_question", "input": {"question": "Which target?"}}]},
    {"role": "user", "content": [{"type": "text", "text": "<answer>\nall\n</answer>"}]},
    {"role": "assistant", "content": [{"type": "tool_use", "name": "x", "id": "1", "input": {}},
                                      {"type": "tool_result", "tool_use_id": "1", "content": "done"}]}
  ])");
  auto s = detail::parse_cline_task(dir / "t", "cline", "vscode");
  ASSERT_TRUE(s);
  std::vector<std::string> got;
  for (const auto& t : s->turns) got.push_back(t.role + ": " + t.content);
  // Tool turns never merge: the execute_command call and its result stay apart, and the colour
  // codes around "error" are stripped. The followup question reads as the assistant's words, while
  // a tool_result inside an assistant message still becomes a tool turn.
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "user: <task>\nFix it\n</task>",
                "system: <environment_details>\nfiles</environment_details>",
                "assistant: Reading.",
                "tool: execute_command: make",
                "tool: [execute_command for 'make'] Result:\nerror",
                "system: # TODO LIST UPDATE REQUIRED - update it\n<environment_details>\nfiles</environment_details>",
                "assistant: Which target?",
                "user: <answer>\nall\n</answer>",
                "tool: x",
                "tool: done",
            }));
}

TEST(ClineTask, MetadataAndHistory) {
  TempDir dir;
  // The empty "task" falls through to "title", and "ts" in milliseconds gives the creation time.
  write_file(dir / "t1/task_metadata.json", R"({"task": "", "title": "Fix the build", "ts": 1700000000000})");
  write_file(dir / "t1/api_conversation_history.json", R"([
    {"role": "user", "content": [{"type": "text", "text": "one"}, {"type": "image"}, {"type": "text", "text": "two"}]},
    {"content": "no role"},
    {"role": "assistant", "content": []},
    "junk",
    {"role": "assistant", "content": "ok"}])");
  // With history turns and a creation time from the metadata, the UI log is never opened.
  write_file(dir / "t1/ui_messages.json", R"([{"type": "ask", "text": "ignored", "ts": 1}])");
  auto s = detail::parse_cline_task(dir / "t1", "cline", "cursor");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "Fix the build");
  EXPECT_EQ(s->created, "2023-11-14T22:13:20+00:00");
  // The two text blocks around the image merge into one user turn, and the message without a role
  // reads as user. The empty assistant content and the "junk" string give nothing.
  ASSERT_EQ(s->turns.size(), 3u);
  EXPECT_EQ(s->turns[0].content, "one\ntwo");
  EXPECT_EQ(s->turns[1].role, "user");
  EXPECT_EQ(s->turns[2].role, "assistant");
}

TEST(ClineTask, UiLogStandsInForAnUnusableHistory) {
  // Every one of these histories leaves no turn: a missing file, a non-array, empty content, and
  // content that is not valid UTF-8.
  const char* histories[] = {nullptr, R"({"not": "a list"})", R"([{"role": "user", "content": ""}])",
                             "[{\"role\": \"user\", \"content\": \"\xff\"}]"};
  for (const char* history : histories) {
    TempDir dir;
    write_file(dir / "t/task_metadata.json", R"(["metadata that is not an object"])");
    if (history) write_file(dir / "t/api_conversation_history.json", history);
    // The entry with empty text is skipped. Only a type exactly "ask" reads as user, so the
    // untyped entry and "ASK" become assistant turns.
    write_file(dir / "t/ui_messages.json", R"([
      {"type": "say", "say": "text", "text": ""},
      {"type": "ask", "text": "question", "ts": "no time"},
      {"type": "say", "text": "answer", "ts": 1700000000000},
      {"text": "untyped"},
      {"type": "ASK", "text": "upper case is not ask"}])");
    auto s = detail::parse_cline_task(dir / "t", "kilocode", "vscode");
    ASSERT_TRUE(s) << (history ? history : "(missing)");
    EXPECT_FALSE(s->title);
    // The first UI-log turn time stands in for the missing metadata time.
    EXPECT_EQ(s->created, "no time");
    ASSERT_EQ(s->turns.size(), 4u);
    EXPECT_EQ(s->turns[0].role, "user");
    // A "ts" that is not a number comes back as its own text.
    EXPECT_EQ(s->turns[0].timestamp, "no time");
    EXPECT_EQ(s->turns[1].role, "assistant");
    EXPECT_EQ(s->turns[1].timestamp, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(s->turns[2].role, "assistant");
    EXPECT_FALSE(s->turns[2].timestamp);
    EXPECT_EQ(s->turns[3].role, "assistant");
  }
}

TEST(ClineTask, CreatedTimeFromTheFirstUiTurnThatHasOne) {
  TempDir dir;
  // A null createdAt leaves the creation time unset, so the first UI entry that has a "ts" gives
  // it. 1700000000 seconds names the same instant as 1700000000000 milliseconds.
  write_file(dir / "t/task_metadata.json", R"({"task": "T", "createdAt": null})");
  write_file(dir / "t/ui_messages.json",
             R"([{"type": "ask", "text": "a"}, {"type": "say", "text": "b", "ts": 1700000000}])");
  auto s = detail::parse_cline_task(dir / "t", "cline", "vscode");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "T");
  EXPECT_EQ(s->created, "2023-11-14T22:13:20+00:00");
}

TEST(ClineTasks, TasksWithoutTurnsAndBrokenFilesArePassedOver) {
  TempDir dir;
  fs::create_directories(dir / "tasks/empty");
  // Neither the empty folder nor the metadata-only one gives a turn. The history behind a
  // byte-order mark yields no session, and the stray file is not a folder.
  write_file(dir / "tasks/only-meta/task_metadata.json", R"({"task": "nothing else"})");
  write_file(dir / "tasks/bom/api_conversation_history.json", "\xEF\xBB\xBF[{\"role\": \"user\", \"content\": \"x\"}]");
  write_file(dir / "tasks/good/api_conversation_history.json", R"([{"role": "user", "content": "fine"}])");
  write_file(dir / "tasks/stray-file.json", R"([{"role": "user", "content": "not a task folder"}])");
  auto sessions = parse_cline_tasks(dir / "tasks", "cline", "vscode");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session_id, "good");
  EXPECT_TRUE(parse_cline_tasks(dir / "missing", "cline", "vscode").empty());
}

TEST(ClineTasks, ATaskFileTooLargeToReadIsToldAndTheOtherTasksRead) {
  TempDir dir;
  write_file(dir / "tasks/big/api_conversation_history.json",
             R"([{"role": "user", "content": ")" + std::string(200, 'x') + R"("}])");
  write_file(dir / "tasks/good/api_conversation_history.json", R"([{"role": "user", "content": "fine"}])");
  // The big history is 233 bytes, the 200 x's plus 33 bytes of JSON around them, against a budget
  // of 100. It is reported before any parsing, and the 37-byte good history still reads.
  const quorvel::testing::ScopedEnv budget("QUORVEL_FILE_BUDGET", "100");
  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    sessions = parse_cline_tasks(dir / "tasks", "cline", "vscode");
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session_id, "good");
  ASSERT_EQ(report.by_source().size(), 1u);
  EXPECT_EQ(
      report.by_source()[0].second.unreadable,
      (std::vector<std::pair<std::string, std::string>>{{(dir / "tasks/big/api_conversation_history.json").string(),
                                                         "larger than the 100 bytes a file may take (233 bytes)"}}));
}

TEST(ClineTasks, TasksFolderThatCannotBeListedThrows) {
  TempDir dir;
  // A plain file at the tasks path exists, so the early return is skipped and listing it throws.
  write_file(dir / "tasks", "a file where the folder should be");
  EXPECT_THROW(parse_cline_tasks(dir / "tasks", "cline", "vscode"), fs::filesystem_error);
}

}  // namespace
}  // namespace quorvel::sources
