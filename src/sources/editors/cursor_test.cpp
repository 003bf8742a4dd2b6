/*
 * Tests how Cursor-style conversations are pulled out of JSON. The extract helper parses a text
 * and hands it to cursor_extract with a fixed editor, workspace and hash. The tests then check
 * four things: which lists become records, how each entry's role, text, timestamp and images
 * become turns, how deep the search goes, and which database keys count as chat keys. The last
 * test reads a whole state database through parse_cursor_db. Records are mostly compared through
 * brief, a one-line summary of their fields.
 */
#include "sources/editors/cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Base64 text put in an attachment's data field, next to an image MIME type, so that an entry with
// no text still yields an image.
constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";

// Runs cursor_extract with the given key, editor "cursor", workspace "/w" and hash "h1". Those
// values reappear as ws=/w hash=h1 in every brief, and a record without an id gets an id built
// from the hash and the key. A parse failure fails the test and returns no sessions, so the size
// checks that follow fail instead of indexing an empty result.
std::vector<Session> extract(std::string_view json, std::string_view key = "composer.composerData") {
  json::Reader reader;
  auto doc = reader.parse(json);
  EXPECT_TRUE(doc) << json;
  if (!doc) return {};
  return cursor_extract(*doc, key, "cursor", std::optional<std::string>("/w"), "h1");
}

// Three records use different field names: composerId/name/conversation, a numeric id with
// title/messages, and a bare bubbles list with no id at all.
TEST(CursorSearch, ComposerRecordFields) {
  auto sessions = extract(R"({"allComposers": [
    {"composerId": "c-1", "name": "Refactor", "createdAt": 1700000000000, "conversation": [
      {"type": 1, "text": "please refactor", "timestamp": 1700000000500},
      {"type": 2, "text": "done", "createdAt": "2023-11-14T22:13:21Z"}]},
    {"id": 7, "title": "T", "messages": [{"role": "user", "content": "q"}]},
    {"bubbles": [{"type": "ai", "message": "m"}]}]})");
  ASSERT_EQ(sessions.size(), 3u);
  const Session& s = sessions[0];
  // createdAt 1700000000000 is read as milliseconds and rendered as a UTC time with an explicit
  // +00:00 offset and no fraction.
  EXPECT_EQ(brief(s), "cursor cursor ws=/w hash=h1 id=c-1 title=Refactor created=2023-11-14T22:13:20+00:00 turns=2");
  ASSERT_EQ(s.turns.size(), 2u);
  EXPECT_EQ(s.turns[0].role, "user");
  // 1700000000500 ms keeps its 500 ms remainder as six fractional digits, .500000. The second
  // turn's string timestamp is kept exactly as written.
  EXPECT_EQ(s.turns[0].timestamp, "2023-11-14T22:13:20.500000+00:00");
  EXPECT_EQ(s.turns[1].role, "assistant");
  EXPECT_EQ(s.turns[1].timestamp, "2023-11-14T22:13:21Z");
  // The entry has no model field, so model stays unset.
  EXPECT_FALSE(s.turns[1].model);
  // The numeric id 7 becomes the text "7".
  EXPECT_EQ(sessions[1].session_id, "7");
  EXPECT_EQ(sessions[1].title, "T");
  // With no id field, the fallback id is the hash, a colon and the storage key.
  EXPECT_EQ(sessions[2].session_id, "h1:composer.composerData");
  EXPECT_EQ(sessions[2].turns[0].role, "assistant");
}

// This is the chat-panel layout under its own key: tabId and chatTitle become the id and the
// title. An empty chatTitle shows as title=-, and a tab without tabId gets the hash-plus-key
// fallback id.
TEST(CursorSearch, ChatTabsKeepTheirIdAndTitle) {
  auto sessions = extract(R"({"tabs": [
    {"tabId": "tab-1", "chatTitle": "Fix the parser", "bubbles": [{"type": "user", "text": "q1"}]},
    {"tabId": "tab-2", "chatTitle": "", "bubbles": [{"type": "user", "text": "q2"}]},
    {"chatTitle": "No id", "bubbles": [{"type": "user", "text": "q3"}]}]})",
                          "workbench.panel.aichat.view.aichat.chatdata");
  std::vector<std::string> briefs;
  for (const auto& s : sessions) briefs.push_back(brief(s));
  // Tabs of one row with the same number of turns stay apart: each has its own id.
  EXPECT_THAT(briefs, ::testing::ElementsAre(
                          "cursor cursor ws=/w hash=h1 id=tab-1 title=Fix the parser created=- turns=1",
                          "cursor cursor ws=/w hash=h1 id=tab-2 title=- created=- turns=1",
                          "cursor cursor ws=/w hash=h1 id=h1:workbench.panel.aichat.view.aichat.chatdata title=No id "
                          "created=- turns=1"));
}

TEST(CursorSearch, FirstListThatGivesTurnsWins) {
  // "conversation" passes the look-alike test but has no text: "messages" is used.
  auto a = extract(R"({"conversation": [{"type": 1}], "messages": [{"text": "from messages"}],
                       "bubbles": [{"text": "from bubbles"}]})");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].turns[0].content, "from messages");
  // When conversation itself gives turns, messages is ignored, so exactly one turn comes back.
  auto b = extract(R"({"conversation": [{"text": "from conversation"}], "messages": [{"text": "m"}]})");
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(b[0].turns.size(), 1u);
  EXPECT_EQ(b[0].turns[0].content, "from conversation");
  // None gives turns: the lists themselves are searched.
  auto c = extract(R"({"conversation": [{"type": 1, "inner": {"bubbles": [{"text": "deep"}]}}]})");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].turns[0].content, "deep");
}

// The cases show the rules. A non-empty role field wins. Otherwise the number 2 (2.0 included) and
// the lower-case strings ai, bot and assistant mean assistant. Upper-case AI, the string "2",
// other strings and a missing type all mean user.
TEST(CursorTurns, RoleTable) {
  struct Case {
    const char* entry;
    const char* role;
  } cases[] = {
      {R"({"type": 2, "text": "t"})", "assistant"},
      {R"({"type": 2.0, "text": "t"})", "assistant"},
      {R"({"type": 1, "text": "t"})", "user"},
      {R"({"type": "AI", "text": "t"})", "user"},
      {R"({"type": "ai", "text": "t"})", "assistant"},
      {R"({"type": "bot", "text": "t"})", "assistant"},
      {R"({"type": "assistant", "text": "t"})", "assistant"},
      {R"({"type": "human", "text": "t"})", "user"},
      {R"({"type": "2", "text": "t"})", "user"},
      {R"({"text": "t"})", "user"},
      {R"({"role": "system", "type": 2, "text": "t"})", "system"},
      {R"({"role": "", "type": 2, "text": "t"})", "assistant"},
  };
  json::Reader reader;
  for (const auto& c : cases) {
    // Each entry is wrapped in an array because cursor_turns takes a list of entries.
    auto doc = reader.parse(std::string("[") + c.entry + "]");
    ASSERT_TRUE(doc) << c.entry;
    auto turns = detail::cursor_turns(json::array_of(*doc));
    ASSERT_EQ(turns.size(), 1u) << c.entry;
    EXPECT_EQ(turns[0].role, c.role) << c.entry;
  }
}

// Five entries give three turns. Empty text falls back to the text part of a content array. An
// attachment path gives an image even with an upper-case extension. Inline data gives an image
// with empty content. An entry with only empty text is dropped, and so is a bare string.
TEST(CursorTurns, ContentPartAndAttachments) {
  json::Reader reader;
  auto doc = reader.parse(std::string(R"([
    {"text": "", "content": [{"type": "text", "text": "from content"}]},
    {"text": "look", "attachments": [{"path": "/tmp/shot.PNG"}]},
    {"attachments": [{"mimeType": "image/png", "data": ")") +
                          kPng + R"("}]},
    {"text": ""},
    "not an entry"])");
  ASSERT_TRUE(doc);
  auto turns = detail::cursor_turns(json::array_of(*doc));
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].content, "from content");
  ASSERT_EQ(turns[1].images.size(), 1u);
  EXPECT_EQ(turns[1].images[0].source_path, "/tmp/shot.PNG");
  EXPECT_EQ(turns[2].content, "");
  EXPECT_EQ(turns[2].images.size(), 1u);
}

TEST(CursorSearch, DepthLimitIsTen) {
  std::string at10 = R"({"messages": [{"text": "deep"}]})";
  // Ten array layers around the record object are still searched.
  for (int i = 0; i < 10; ++i) at10 = "[" + at10 + "]";
  EXPECT_EQ(extract(at10).size(), 1u);
  // One more object level, the k wrapper, pushes the record past the limit, so nothing is found.
  EXPECT_TRUE(extract("{\"k\": " + at10 + "}").empty());
}

// Cursor's chat-panel and composer keys, its chat history key and the interactive-sessions key are
// accepted. aiService.prompts is rejected although it holds text entries.
TEST(CursorKeys, Filter) {
  EXPECT_TRUE(cursor_key_matches("workbench.panel.aichat.view.aichat.chatdata"));
  EXPECT_TRUE(cursor_key_matches("composer.composerData"));
  EXPECT_TRUE(cursor_key_matches("Cursor.Chat.history"));
  EXPECT_TRUE(cursor_key_matches("interactive.sessions"));
  EXPECT_FALSE(cursor_key_matches("chat.workspaceTransfer"));
  EXPECT_FALSE(cursor_key_matches("aiService.prompts"));
}

TEST(CursorDb, ReadsAWorkspaceDatabase) {
  TempDir dir;
  TempDir scratch_parent;
  // The scratch folder points at an empty temporary folder, so the test can later check that
  // reading the database leaves no files there.
  ScopedEnv scratch("QUORVEL_SCRATCH_DIR", scratch_parent.path().string());
  fs::path db = dir / "h1/state.vscdb";
  write_state_db(db, {
                         {"aiService.prompts", R"([{"text": "not a chat key", "commandType": 4}])"},
                         {"workbench.panel.aichat.view.aichat.chatdata",
                          R"({"tabs": [{"tabId": "tab-1", "chatTitle": "x", "bubbles": [
                              {"type": "user", "text": "hi"}, {"type": "ai", "text": "hello"}]}]})"},
                         {"composer.composerData", R"({"allComposers": [{"composerId": "c9", "conversation": [
                              {"type": 1, "text": "build it"}]}]})"},
                     });
  // The label given is windsurf, so the records carry it instead of cursor. Only the two chat keys
  // become sessions, in the order checked below.
  auto sessions = parse_cursor_db(db, "windsurf", std::nullopt, "h1");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].session_id, "tab-1");
  EXPECT_EQ(sessions[0].title, "x");
  EXPECT_EQ(sessions[0].editor, "windsurf");
  ASSERT_EQ(sessions[0].turns.size(), 2u);
  EXPECT_EQ(sessions[0].turns[1].role, "assistant");
  EXPECT_EQ(sessions[1].session_id, "c9");
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
  // A database path that does not exist yields no sessions rather than an error.
  EXPECT_TRUE(parse_cursor_db(dir / "missing/state.vscdb", "cursor", std::nullopt, "m").empty());
}

}  // namespace
}  // namespace quorvel::sources
