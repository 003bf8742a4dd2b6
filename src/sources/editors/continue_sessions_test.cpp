/*
 * Tests for reading Continue sessions. They cover real session files together with their
 * sessions.json index, the warnings for files that give nothing or cannot be read, and how
 * dateCreated in digits is converted. They also check how message wrappers, roles and the fallback
 * id behave in one decoded session. The last test pins down which names in the folder count as
 * session files, including the case rule on Windows, and that a missing folder or a plain file
 * gives nothing.
 */
#include "sources/editors/continue_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/read_report.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ScopedOs;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::UnorderedElementsAre;

// Collects session ids so that a test can compare sets of ids.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.session_id);
  return out;
}

TEST(ContinueSessions, RealSessionFilesAndTheirIndex) {
  // The real-world samples are optional; without them the test is skipped.
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  TempDir dir;
  fs::create_directories(dir / "sessions");
  for (const char* sample : {"DimitrijaGj-dotfiles", "jasmingabela-ai-coding-agent"}) {
    for (const auto& e : fs::directory_iterator(fs::path(QUORVEL_REALWORLD) / "continue" / sample)) {
      // copy_options::none throws if two samples share a file name, so no sample is silently
      // overwritten.
      fs::copy_file(e.path(), dir / "sessions" / e.path().filename(), fs::copy_options::none);
    }
  }
  ReadReport report;
  ReadReport::Scope scope(report);
  auto sessions = parse_continue_sessions(dir / "sessions", "global");
  // sessions.json is the folder's index: no session and no loss, but the
  // creation times the session files lack.
  EXPECT_TRUE(report.empty()) << ::testing::PrintToString(report.warnings());
  std::vector<std::string> seen;
  for (const auto& s : sessions) {
    EXPECT_EQ(s.source, "continue");
    EXPECT_EQ(s.editor, "global");
    // Continue sessions never get a workspace hash.
    EXPECT_FALSE(s.workspace_hash);
    // Each session is folded into one string so that a mismatch shows every field at once.
    seen.push_back(s.session_id + " | " + s.created.value_or("-") + " | " + s.workspace.value_or("-") + " | " +
                   s.title.value_or("-") + " | " + std::to_string(s.turns.size()));
  }
  EXPECT_THAT(seen,
              UnorderedElementsAre("38136baa-bbb5-4b2f-be89-6c0b1cc0bfd5 | 2024-09-29T07:52:47.199000+00:00 | "
                                   "/Users/dimitrijagjoshev/Documents/training/AI_Test | give me python example "
                                   "of reading names from li... | 2",
                                   "5e94e44e-e345-4141-95d7-e94a257e550d | 2024-11-02T19:11:31.359000+00:00 | "
                                   "/Users/dimitrijagjoshev/Documents/training/AI_Test | python code for hello "
                                   "world | 4",
                                   // Not in that index; its folder is a file URI.
                                   "3dfacc9e-042b-44bd-ae17-fe4ee14e70af | - | /workspaces/ai-coding-agent | 1+1 | 8"));
}

TEST(ContinueSessions, FilesThatGiveNothingAreTold) {
  TempDir dir;
  // good.json takes its title and created time from the index. no-turns.json gives no session,
  // broken.json is not valid JSON, and sessions.json is the index rather than a session.
  write_file(dir / "s/good.json", R"({"sessionId":"g","history":[{"message":{"role":"user","content":"hi"}}]})");
  write_file(dir / "s/no-turns.json", R"({"sessionId":"n","history":[]})");
  write_file(dir / "s/broken.json", R"({"sessionId":)");
  write_file(dir / "s/sessions.json", R"([{"sessionId":"g","title":"From the index","dateCreated":"1714557600000"}])");
  ReadReport report;
  ReadReport::Scope scope(report);
  auto sessions = parse_continue_sessions(dir / "s", "vscode");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].title, "From the index");
  EXPECT_EQ(sessions[0].created, "2024-05-01T10:00:00+00:00");
  // Both kinds of failure are counted in one warning line for the source.
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"continue: 1 file gave no session, 1 file could not be read"});
  // The detail line names the file and the default reason, because the loader gave none of its
  // own.
  EXPECT_THAT(report.details(),
              ::testing::Contains("    not read: " + (dir / "s/broken.json").string() + " (not valid JSON)"));
}

TEST(ContinueSession, CreationTimeWrittenAsDigitsIsConverted) {
  json::Reader reader;
  // The creation time is stored as milliseconds in a string and is turned into an ISO time.
  auto doc = reader.parse(R"({"dateCreated": "1714557600000", "messages": [{"role": "user", "content": "hi"}]})");
  ASSERT_TRUE(doc);
  auto s = detail::continue_session(*doc, "stem-id", "vscode");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->created, "2024-05-01T10:00:00+00:00");
}

TEST(ContinueSession, WrappersRolesAndFallbacks) {
  json::Reader reader;
  // The empty history makes the messages list count. The wrapped and direct entries are kept, the
  // wrapper with a null message is skipped, and "no role" becomes a user turn. The empty content
  // and the number 3 give nothing, which leaves three turns.
  auto doc = reader.parse(R"({"title": "T", "workspaceDirectory": "/p", "dateCreated": 1700000000000,
    "history": [],
    "messages": [
      {"message": {"role": "assistant", "content": "wrapped"}},
      {"role": "user", "content": [{"type": "text", "text": "direct"}]},
      {"message": null, "role": "user", "content": "wrapper with a null message is passed over"},
      {"content": "no role"},
      {"role": "user", "content": ""},
      3]})");
  ASSERT_TRUE(doc);
  auto s = detail::continue_session(*doc, "stem-id", "vscode");
  ASSERT_TRUE(s);
  // With no sessionId, the stem passed in becomes the id.
  EXPECT_EQ(s->session_id, "stem-id");
  EXPECT_EQ(s->title, "T");
  EXPECT_EQ(s->workspace, "/p");
  // A dateCreated written as a number is converted as well as one written as digits in a string.
  EXPECT_EQ(s->created, "2023-11-14T22:13:20+00:00");
  ASSERT_EQ(s->turns.size(), 3u);
  EXPECT_EQ(s->turns[0].role, "assistant");
  EXPECT_EQ(s->turns[0].content, "wrapped");
  EXPECT_EQ(s->turns[1].content, "direct");
  EXPECT_EQ(s->turns[2].role, "user");
  EXPECT_FALSE(s->turns[2].timestamp);

  auto numbered = reader.parse(R"({"sessionId": 12, "history": [{"role": "user", "content": "x"}]})");
  EXPECT_EQ(detail::continue_session(*numbered, "stem", "vscode")->session_id, "12");
  auto list = reader.parse(R"([{"sessionId": "a", "history": [{"role": "user", "content": "x"}]}])");
  // A top-level array is not a session.
  EXPECT_FALSE(detail::continue_session(*list, "stem", "vscode"));
  auto empty = reader.parse(R"({"sessionId": "a", "history": [{"role": "user", "content": ""}]})");
  // A session whose only message has empty content gives no session.
  EXPECT_FALSE(detail::continue_session(*empty, "stem", "vscode"));
}

TEST(ContinueSessions, OnlyJsonFilesOfTheFolderItself) {
  TempDir dir;
  const std::string body = R"({"history": [{"role": "user", "content": "x"}]})";
  write_file(dir / "s/a.json", body);
  write_file(dir / "s/.hidden.json", body);
  write_file(dir / "s/upper.JSON", body);
  write_file(dir / "s/notes.txt", body);
  write_file(dir / "s/broken.json", "\xff\xfe");
  write_file(dir / "s/nested/deep.json", body);
  // .hidden.json is read and takes ".hidden" as its id. upper.JSON is not matched here, notes.txt
  // and the nested file are not read, and broken.json cannot be parsed.
  EXPECT_THAT(ids(parse_continue_sessions(dir / "s", "vscode")), UnorderedElementsAre("a", ".hidden"));
  {
    // Switching the platform to Windows makes upper.JSON match.
    ScopedOs os(platform::Os::Windows);
    EXPECT_THAT(ids(parse_continue_sessions(dir / "s", "vscode")), UnorderedElementsAre("a", ".hidden", "upper"));
  }
  EXPECT_TRUE(parse_continue_sessions(dir / "missing", "vscode").empty());
  write_file(dir / "file-not-folder", body);
  // A path that is a file cannot be listed and gives no sessions.
  EXPECT_TRUE(parse_continue_sessions(dir / "file-not-folder", "vscode").empty());
}

}  // namespace
}  // namespace quorvel::sources
