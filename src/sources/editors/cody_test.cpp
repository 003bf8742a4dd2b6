/*
 * Tests for reading Cody chat history, both from one decoded JSON value and by walking a storage
 * folder. The extraction tests show that a chat is an object with an "interactions" list that
 * gives at least one turn. They also pin down how ids and titles fall back, that the search goes
 * on past chats without turns, and that it stops at a depth of 8. The storage test shows which
 * files below the folder are read and in what order.
 */
#include "sources/editors/cody.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::UnorderedElementsAre;

// Parses the text and extracts with "file-stem" as the fallback id and "vscode" as the editor. Bad
// JSON fails the test and returns an empty list, so the asserts that follow fail on size instead
// of crashing.
std::vector<Session> extract(std::string_view json) {
  json::Reader reader;
  auto doc = reader.parse(json);
  EXPECT_TRUE(doc) << json;
  if (!doc) return {};
  return detail::cody_extract(*doc, "file-stem", "vscode");
}

TEST(CodyExtract, ChatHistoryShape) {
  auto sessions = extract(R"({"user-1": {"chat": {
    "chat-a": {"id": "chat-a", "chatTitle": "", "title": "Fallback title", "lastInteractionTimestamp": "2024-01-02T03:04:05.000Z",
      "interactions": [
        {"humanMessage": {"speaker": "human", "text": "question"}, "assistantMessage": {"speaker": "assistant", "text": "answer"}},
        {"humanMessage": {"text": "only a question"}},
        "junk"]},
    "chat-b": {"chatID": 99, "chatTitle": "B", "interactions": [{"assistantMessage": {"text": "hi"}}]}}}})");
  // chat-a's empty chatTitle falls back to its title, and chat-b's numeric chatID 99 becomes the
  // text "99".
  ASSERT_EQ(sessions.size(), 2u);
  const Session& a = sessions[0];
  EXPECT_EQ(a.source, "cody");
  EXPECT_EQ(a.session_id, "chat-a");
  EXPECT_EQ(a.title, "Fallback title");
  EXPECT_EQ(a.created, "2024-01-02T03:04:05.000Z");
  EXPECT_FALSE(a.workspace);
  // Three turns: the first interaction gives a user and an assistant turn, the second gives only a
  // user turn, and "junk" gives none.
  ASSERT_EQ(a.turns.size(), 3u);
  EXPECT_EQ(a.turns[0].role, "user");
  EXPECT_EQ(a.turns[1].role, "assistant");
  EXPECT_EQ(a.turns[2].content, "only a question");
  EXPECT_EQ(sessions[1].session_id, "99");
  EXPECT_EQ(sessions[1].title, "B");
  // A bare string counts as a humanMessage, and with no id anywhere the fallback stem becomes the
  // session id.
  EXPECT_EQ(extract(R"({"interactions": [{"humanMessage": "x"}]})")[0].session_id, "file-stem");
}

TEST(CodyExtract, EmptyInteractionsAreSearchedThrough) {
  auto sessions = extract(R"({"id": "outer", "interactions": [
    {"humanMessage": {"text": ""}, "nested": {"id": "inner", "interactions": [{"humanMessage": "found"}]}}]})");
  // The outer chat's only interaction has empty text, so it gives no turn and is not taken, and
  // the search reaches the inner chat.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].session_id, "inner");
  // A taken chat is not searched further.
  auto taken = extract(R"({"id": "top", "interactions": [{"humanMessage": "q",
    "more": {"id": "hidden", "interactions": [{"humanMessage": "x"}]}}]})");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].session_id, "top");
}

// The chat sits inside eight arrays, at depth 8, and is found; a ninth array puts it at depth 9,
// past the limit.
TEST(CodyExtract, DepthLimitIsEight) {
  std::string at8 = R"({"interactions": [{"humanMessage": "deep"}]})";
  for (int i = 0; i < 8; ++i) at8 = "[" + at8 + "]";
  EXPECT_EQ(extract(at8).size(), 1u);
  EXPECT_TRUE(extract("[" + at8 + "]").empty());
}

TEST(CodyStorage, EveryJsonFileBelowTheFolder) {
  TempDir dir;
  const std::string chat = R"({"interactions": [{"humanMessage": "q"}]})";
  write_file(dir / "cody/top.json", chat);
  write_file(dir / "cody/.hidden/h.json", chat);
  write_file(dir / "cody/a/b/c/deep.json", chat);
  write_file(dir / "cody/bad.json", "\xEF\xBB\xBF" + chat);
  write_file(dir / "cody/other.txt", chat);
  TempDir outside;
  write_file(outside / "linked.json", chat);
  fs::create_directory_symlink(outside.path(), dir / "cody/link");
  std::vector<std::string> ids;
  for (const auto& s : parse_cody_storage(dir / "cody", "cursor")) {
    ids.push_back(s.session_id);
    EXPECT_EQ(s.editor, "cursor");
  }
  // Hidden and three-level-deep folders are read. bad.json fails to parse because of bytes before
  // the JSON, other.txt is not a .json file, and the linked folder is not followed.
  EXPECT_THAT(ids, UnorderedElementsAre("top", "h", "deep"));
  EXPECT_EQ(ids.front(), "top");  // a folder's own files before its subfolders
  // A missing folder gives an empty list without an error.
  EXPECT_TRUE(parse_cody_storage(dir / "missing", "cursor").empty());
}

}  // namespace
}  // namespace quorvel::sources
