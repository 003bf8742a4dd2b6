/*
 * Tests for Copilot Chat extraction, from a decoded row value and from a workspace database. The
 * search tests fix the order of sessions, the id and title fallbacks, the three-entry check for a
 * request list, that a taken container is not searched further, and the depth limit of 10. The
 * request tests cover user text, images, timestamps and models, and the key tests show which row
 * keys pass the filter. The database fixture points the scratch folder at a temporary directory,
 * so each test can check that no snapshot copy is left behind, even when reading fails.
 */
#include "sources/editors/copilot_chat.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/scratch.h"
#include "sources/generic/generic.h"
#include "support/brief.h"
#include "support/state_db.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_state_db;

const std::optional<std::string> kWorkspace = "/home/u/project";
// Image data reused by the tests; they only check that an image is found, never its content.
constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";

// Extracts with the editor "vscode", the shared workspace and the hash "wshash"; the key defaults
// to "interactive.sessions".
std::vector<Session> extract(std::string_view json, std::string_view key = "interactive.sessions") {
  json::Reader reader;
  auto doc = reader.parse(json);
  EXPECT_TRUE(doc) << json;
  if (!doc) return {};
  return extract_copilot_sessions(*doc, key, "vscode", kWorkspace, "wshash");
}

TEST(CopilotSearch, ListOfSessionsInOrderWithFieldsAndFallbackIds) {
  auto sessions = extract(R"([
    {"sessionId": "s1", "requesterUsername": "dev", "requests": [
      {"message": {"text": "hello"}, "response": [{"value": "hi there"}], "timestamp": 1700000000000,
       "result": {"metadata": {"modelId": "gpt-4.1"}}}]},
    {"id": 42, "title": "Second", "requests": [{"message": "q"}]},
    {"requests": [{"message": "x"}]},
    {"requests": [{"message": "y"}]}])",
                          "Interactive.Sessions");
  ASSERT_EQ(sessions.size(), 4u);
  const Session& a = sessions[0];
  // The title comes from requesterUsername because there is no title, and the created time comes
  // from the first request's timestamp.
  EXPECT_EQ(brief(a), fmt::format("copilot-chat vscode ws={} hash=wshash id=s1 title=dev "
                                  "created=2023-11-14T22:13:20+00:00 turns=2",
                                  *kWorkspace));
  ASSERT_EQ(a.turns.size(), 2u);
  EXPECT_EQ(a.turns[0].role, "user");
  EXPECT_EQ(a.turns[0].content, "hello");
  EXPECT_EQ(a.turns[1].role, "assistant");
  EXPECT_EQ(a.turns[1].content, "hi there");
  for (const auto& t : a.turns) {
    EXPECT_EQ(t.timestamp, "2023-11-14T22:13:20+00:00");
    // Both turns take the model from result.metadata.modelId, because result has no model.
    EXPECT_EQ(t.model, "gpt-4.1");
  }
  EXPECT_EQ(sessions[1].session_id, "42");
  EXPECT_EQ(sessions[1].title, "Second");
  ASSERT_EQ(sessions[1].turns.size(), 1u);  // message without response: one user turn
  // Without any timestamp the created time stays unset.
  EXPECT_FALSE(sessions[1].created);
  // No id: the workspace hash and the key as stored, shared by both.
  EXPECT_EQ(sessions[2].session_id, "wshash:Interactive.Sessions");
  EXPECT_EQ(sessions[3].session_id, "wshash:Interactive.Sessions");
}

TEST(CopilotSearch, RequestListTestLooksAtTheFirstThreeEntriesOnly) {
  // The outer list fails the test (its fourth entry is too late), so the
  // search goes into its entries and finds the nested container.
  auto sessions = extract(R"({"requests": [
    {"other": 1}, 7, {"x": {"requests": [{"request": "inner"}]}}, {"message": "late"}]})");
  // The one session found is the container nested in the third entry.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].turns[0].content, "inner");

  json::Reader reader;
  // Non-object entries count toward the three, and a key with a null value still counts.
  EXPECT_TRUE(detail::looks_like_requests(json::array_of(*reader.parse(R"([1, "a", {"variableData": null}])"))));
  EXPECT_FALSE(detail::looks_like_requests(json::array_of(*reader.parse(R"([])"))));
  // An empty request list makes no session, and nothing else is searched.
  EXPECT_TRUE(extract(R"({"requests": []})").empty());
}

TEST(CopilotSearch, TakenContainerIsNotSearchedFurther) {
  auto sessions = extract(R"({"requests": [{"response": {"requests": [{"message": "nested"}]}, "result": {}}]})");
  ASSERT_EQ(sessions.size(), 1u);
  // The nested request list lies inside the taken container's response, so it is never reached,
  // and the outer request gives no text.
  EXPECT_TRUE(sessions[0].turns.empty());  // kept even without turns
}

TEST(CopilotSearch, DepthLimitIsTen) {
  std::string at10 = R"({"requests": [{"message": "deep"}]})";
  for (int i = 0; i < 10; ++i) at10 = "[" + at10 + "]";
  // The container inside ten arrays sits at depth 10 and is found; wrapping it in an object moves
  // it to depth 11.
  EXPECT_EQ(extract(at10).size(), 1u);
  EXPECT_TRUE(extract("{\"k\": " + at10 + "}").empty());
}

TEST(CopilotRequests, UserTextImagesTimestampsAndModels) {
  std::string json = R"({"sessionId": "s", "requests": [
    {"message": "", "request": "from request", "result": {"model": "m-direct",
      "metadata": {"modelId": "m-meta"}}},
    {"message": "", "variableData": {"variables": [{"value": {"mimeType": "image/png", "data": ")" +
                     std::string(kPng) + R"("}}]}, "timestamp": 1700000001000,
     "result": {"model": "", "metadata": {"modelId": "m-meta"}}},
    {"message": "three", "response": [{"value": "answer"}], "timestamp": 1700000002000,
     "result": {"model": "", "metadata": "not an object"}},
    {"message": "", "response": ""},
    "not a request"]})";
  auto sessions = extract(json);
  ASSERT_EQ(sessions.size(), 1u);
  const auto& turns = sessions[0].turns;
  // The first request gives a user turn, the second an image-only user turn, and the third a user
  // and an assistant turn. The fourth gives no text, and the string entry is skipped, which leaves
  // four turns.
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0].content, "from request");
  // result.model wins over metadata.modelId.
  EXPECT_EQ(turns[0].model, "m-direct");
  EXPECT_FALSE(turns[0].timestamp);
  // Image only: a user turn with empty text.
  EXPECT_EQ(turns[1].role, "user");
  EXPECT_EQ(turns[1].content, "");
  ASSERT_EQ(turns[1].images.size(), 1u);
  EXPECT_EQ(turns[1].images[0].mime, "image/png");
  // result.model is empty, so metadata.modelId is used.
  EXPECT_EQ(turns[1].model, "m-meta");
  EXPECT_EQ(turns[2].content, "three");
  // result.model is empty and metadata is not an object, so there is no model.
  EXPECT_FALSE(turns[2].model);
  EXPECT_EQ(turns[3].role, "assistant");
  // The assistant turn shares its request's timestamp.
  EXPECT_EQ(turns[3].timestamp, turns[2].timestamp);
  // The first request has no timestamp: the created time is the next one's.
  EXPECT_EQ(sessions[0].created, "2023-11-14T22:13:21+00:00");
}

TEST(CopilotRequests, AssistantImagesComeFromTheResponse) {
  // The response's markdown part is empty and its image_url part holds an image, which makes an
  // assistant turn with empty text and one image.
  auto sessions = extract(std::string(R"({"requests": [{"message": "draw", "response": [
    {"kind": "markdownContent", "value": ""}, {"type": "image_url", "image_url": {"url": "data:image/png;base64,)") +
                          kPng + R"("}}]}]})");
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0].turns.size(), 2u);
  EXPECT_EQ(sessions[0].turns[1].role, "assistant");
  EXPECT_EQ(sessions[0].turns[1].content, "");
  EXPECT_EQ(sessions[0].turns[1].images.size(), 1u);
}

TEST(CopilotKeys, Filter) {
  // The words match anywhere in the key and in any case; for example, "aichat" contains "chat" and
  // "CHATEditor" matches too.
  EXPECT_TRUE(copilot_key_matches("interactive.sessions"));
  EXPECT_TRUE(copilot_key_matches("GitHub.Copilot-Chat"));
  EXPECT_TRUE(copilot_key_matches("workbench.panel.aichat.view"));
  EXPECT_TRUE(copilot_key_matches("memento/CHATEditor"));
  EXPECT_FALSE(copilot_key_matches("composer.composerData"));
  EXPECT_FALSE(copilot_key_matches("workbench.explorer.treeViewState"));
}

// Points the scratch folder at a temporary directory so that each test can count any snapshot
// copies left behind.
class CopilotDb : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};
  fs::path db = dir / "abc123/state.vscdb";
};

TEST_F(CopilotDb, ReadsRowsInOrderThroughTheKeyFilter) {
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  std::string exported =
      quorvel::testing::read_file(fs::path(QUORVEL_REALWORLD) / "copilot-sessions/brusic-reddit-condenser/chat.json");
  // The first key lacks every key word and is skipped, the "not json" row gives nothing, and the
  // last row gives the session with id "later".
  write_state_db(db, {
                         {"workbench.explorer", R"({"requests": [{"message": "skipped: key has no word"}]})"},
                         {"interactive.sessions", exported},
                         {"chat.workspaceTransfer", "not json"},
                         {"memento/interactive-session", R"({"id": "later", "requests": [{"message": "m"}]})"},
                     });
  auto sessions = parse_copilot_chat_db(db, "vscode", kWorkspace, "abc123");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].session_id, "abc123:interactive.sessions");  // exported chats carry no id on top
  EXPECT_GT(sessions[0].turns.size(), 2u);
  EXPECT_EQ(sessions[0].turns[0].role, "user");
  EXPECT_FALSE(sessions[0].turns[0].content.empty());
  EXPECT_EQ(sessions[1].session_id, "later");
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);  // snapshot wiped
}

TEST_F(CopilotDb, ValuesStoredAsTextAreReadToo) {
  // The last argument stores the values as text rather than blobs, and they are still read.
  write_state_db(db, {{"interactive.sessions", R"({"requests": [{"message": "q", "response": "a"}]})"}}, true);
  auto sessions = parse_copilot_chat_db(db, "trae", std::nullopt, "abc123");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].editor, "trae");
  EXPECT_FALSE(sessions[0].workspace);
  EXPECT_EQ(sessions[0].turns.size(), 2u);
}

TEST_F(CopilotDb, MissingOrForeignFilesGiveNothing) {
  EXPECT_TRUE(parse_copilot_chat_db(dir / "none/state.vscdb", "vscode", std::nullopt, "none").empty());
  // A text file in place of the database gives no sessions and no error.
  quorvel::testing::write_file(db, "this is not a database, just text long enough to look like something");
  EXPECT_TRUE(parse_copilot_chat_db(db, "vscode", std::nullopt, "abc123").empty());
}

TEST_F(CopilotDb, DamagedDatabaseFailsPartWayAndLeavesNoSnapshot) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Three hundred rows of about 1500 characters each make a file large enough that damaging its
  // tail leaves many rows readable before it.
  for (int i = 0; i < 300; ++i) {
    rows.emplace_back("interactive.sessions." + std::to_string(i),
                      R"({"requests": [{"message": ")" + std::string(1500, 'x') + R"("}]})");
  }
  write_state_db(db, rows);
  quorvel::testing::damage_tail(db, 0.6);
  {
    // The rows before the damage are read; then the read fails.
    security::CopiedDb snapshot(db);
    ASSERT_TRUE(snapshot);
    int rows_read = 0;
    // The callback counts rows until the read throws, which shows that the rows before the damage
    // are delivered.
    EXPECT_THROW(item_table_rows(snapshot.connection(), [&](std::string_view, json::Element) { ++rows_read; }),
                 SqliteError);
    EXPECT_GT(rows_read, 10);
  }
  // The database error reaches the caller of parse_copilot_chat_db, and the snapshot is still
  // wiped.
  EXPECT_THROW(parse_copilot_chat_db(db, "vscode", std::nullopt, "abc123"), SqliteError);
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

}  // namespace
}  // namespace quorvel::sources
