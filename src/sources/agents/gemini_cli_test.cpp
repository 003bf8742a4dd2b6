#include "sources/agents/gemini_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(GeminiChats, FixtureSessionBeforeTheFolderWalk) {
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/gemini/home");
  // The prompt log beside the chats holds no conversation for either reader.
  std::vector<Session> sessions = detail::scan_agent("gemini-cli");
  ASSERT_EQ(sessions.size(), 2u);

  const Session& s = sessions[0];
  // The project folder is named by a hash, not a path: no workspace.
  EXPECT_EQ(brief(s),
            "gemini-cli cli ws=- hash=- id=5e0c1a7b-3d2f-4c1e-9a8b-7f6e5d4c3b2a title=- "
            "created=2025-09-14T10:02:11.512Z turns=5");
  // The tool-call-only answer has no text; the info note keeps its type.
  EXPECT_THAT(
      briefs(s.turns),
      ElementsAre("user @2025-09-14T10:02:15.230Z model=- images=0: Why does `make test` fail on the EC build?",
                  "assistant @2025-09-14T10:02:48.117Z model=gemini-2.5-pro images=0: The `test` target runs "
                  "`ctest` from `build/`, which only exists after `make configure`.",
                  "info @2025-09-14T10:03:30.450Z model=- images=0: Switched to fallback model gemini-2.5-flash",
                  "user @2025-09-14T10:03:55.020Z model=- images=0: Add that to the README.\nKeep it short.",
                  "assistant @2025-09-14T10:04:40.007Z model=gemini-2.5-flash images=0: Done: README now says "
                  "to run `make configure` first."));

  // The folder walk reads the same file with every turn as "user"; it comes
  // second with the same source, id and number of turns, so the export's
  // de-duplication keeps the record above.
  const Session& walked = sessions[1];
  EXPECT_EQ(walked.source, s.source);
  EXPECT_EQ(walked.session_id, s.session_id);
  EXPECT_EQ(walked.turns.size(), s.turns.size());
  EXPECT_EQ(walked.turns[1].role, "user");
}

TEST(GeminiChats, StoredShapes) {
  TempDir dir;
  const struct {
    std::string_view name, json;
    std::optional<std::string> id, created;
    std::vector<std::string> turns;  // brief() of each; empty: no record
  } cases[] = {
      {"session-numbers.json",
       R"({"sessionId": 42, "startTime": 1757844131.5, "messages": [)"
       R"({"type": "user", "content": {"parts": [{"text": "a"}, {"text": "b"}]}, "timestamp": 1757844131512},)"
       R"({"type": "gemini", "content": [{"text": "  answer  "}], "model": 7},)"
       R"({"content": "untyped"}, "skip me", {"type": "gemini", "text": "under text"}]})",
       "42",
       "2025-09-14T10:02:11.500000+00:00",
       {"user @2025-09-14T10:02:11.512000+00:00 model=- images=0: a\nb", "assistant @- model=7 images=0: answer",
        "user @- model=- images=0: untyped", "assistant @- model=- images=0: under text"}},
      // No id and no start: the file name and the first turn's time.
      {"session-bare.json",
       R"({"sessionId": "", "startTime": "", "messages": [{"type": "gemini", "content": "hi", "timestamp": "t1"}]})",
       "session-bare",
       "t1",
       {"assistant @t1 model=- images=0: hi"}},
      {"session-no-text.json", R"({"sessionId": "x", "messages": [{"type": "gemini", "content": ""}]})", {}, {}, {}},
      {"session-no-messages.json", R"({"sessionId": "x", "history": [{"type": "user", "content": "hi"}]})", {}, {}, {}},
      {"session-array.json", R"([{"type": "user", "content": "hi"}])", {}, {}, {}},
      {"session-broken.json",
       "{\"sessionId\": \"x\", \"messages\": [{\"type\": \"user\", \"content\": \"\xff\"}]}",
       {},
       {},
       {}},
      {"session-bom.json", "\xef\xbb\xbf{\"messages\": [{\"type\": \"user\", \"content\": \"hi\"}]}", {}, {}, {}},
  };
  json::Reader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.json);
    auto s = detail::parse_gemini_chat(reader, dir / c.name);
    if (c.turns.empty()) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(s->session_id, c.id);
    EXPECT_EQ(s->created, c.created);
    EXPECT_EQ(briefs(s->turns), c.turns);
  }
  EXPECT_FALSE(detail::parse_gemini_chat(reader, dir / "session-missing.json"));
}

TEST(GeminiScan, ReadsOnlyChatFilesOfProjectFolders) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const auto chat = [](std::string_view id) {
    return R"({"sessionId": ")" + std::string(id) + R"(", "messages": [{"type": "gemini", "content": "hi"}]})";
  };
  const fs::path tmp = dir / ".gemini/tmp";
  write_file(tmp / "p1/chats/session-a.json", chat("a"));
  write_file(tmp / "p1/chats/checkpoint-b.json", chat("b"));
  write_file(tmp / "p1/chats/session-c.jsonl", chat("c"));
  write_file(tmp / "p1/chats/sub/session-d.json", chat("d"));
  write_file(tmp / "p1/session-e.json", chat("e"));
  write_file(tmp / "p2/chats/session-f.json", chat("f"));
  write_file(tmp / "session-g.json", chat("g"));
  fs::create_directories(tmp / "p3/chats/session-folder.json");

  std::vector<std::string> ids;
  for (const Session& s : parse_gemini_chats()) ids.push_back(s.session_id);
  std::sort(ids.begin(), ids.end());  // project folders come in listing order
  EXPECT_THAT(ids, ElementsAre("a", "f"));

  fs::remove_all(tmp);
  EXPECT_TRUE(parse_gemini_chats().empty());
}

}  // namespace
}  // namespace quorvel::sources
