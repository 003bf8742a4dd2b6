#include "sources/editors/copilot_sessions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/json.h"
#include "model/read_report.h"
#include "support/brief.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::optional<std::string> kWorkspace = "/home/u/reddit-condenser";
const std::optional<std::string> kHash = "9f1c2b";
constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";

// A stored session in the shape the editor writes, its requests modelled on
// real exported chats: message text with parts, responses as lists of parts
// (markdown values, code block links, progress), result metadata, the
// request's own modelId, and variableData with an attached image.
std::string stored_session() {
  return std::string(R"({
  "version": 3,
  "requesterUsername": "ivan",
  "responderUsername": "GitHub Copilot",
  "initialLocation": "panel",
  "sessionId": "99da1d2d-a6e5-4a42-b738-3463cafbba2c",
  "creationDate": 1755734600000,
  "customTitle": "Model check",
  "requests": [
    {"requestId": "request_1", "timestamp": 1755734640111,
     "message": {"parts": [{"range": {"start": 0, "endExclusive": 17}, "text": "Which model is it?", "kind": "text"}],
                 "text": "Which model is it?"},
     "variableData": {"variables": [{"kind": "image", "id": "screenshot.png", "name": "screenshot.png",
                                     "value": "data:image/png;base64,)") +
         kPng + R"("}]},
     "response": [{"value": "GitHub Copilot", "supportThemeIcons": false, "supportHtml": false},
                  {"kind": "codeblockUri", "uri": {"scheme": "file", "path": "/src/app.ts"}}],
     "result": {"timings": {"firstProgress": 678, "totalElapsed": 709},
                "metadata": {"toolCallRounds": [], "sessionId": "99da1d2d"}, "details": "GPT-4.1 • 1x"},
     "modelId": "copilot/gpt-4.1"},
    {"requestId": "request_2", "timestamp": 1755734667743,
     "message": {"parts": [], "text": "Refactor the parser"},
     "variableData": {"variables": []},
     "response": "Done: split into two functions.",
     "result": {"metadata": {"modelId": "claude-sonnet-4"}},
     "modelId": "copilot/gpt-4.1"},
    "not a request",
    {"requestId": "request_3", "message": {"text": "", "parts": []}, "response": [], "result": {}}
  ]
})";
}

std::vector<std::string> turns_of(const Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.turns) out.push_back(t.role + ": " + t.content + " @" + t.model.value_or("-"));
  return out;
}

TEST(CopilotSessionFile, StoredSessionWithTheRecordRulesOfSessionFiles) {
  TempDir dir;
  const fs::path file = dir / "chatSessions/99da1d2d-a6e5-4a42-b738-3463cafbba2c.json";
  write_file(file, stored_session());
  auto s = parse_copilot_session_file(file, "vscode", kWorkspace, kHash);
  ASSERT_TRUE(s);
  // The title is customTitle, before requesterUsername; the session was
  // created when it was opened (creationDate), 40 s before its first request.
  EXPECT_EQ(brief(*s), fmt::format("copilot-chat vscode ws={} hash={} id=99da1d2d-a6e5-4a42-b738-3463cafbba2c "
                                   "title=Model check created=2025-08-21T00:03:20+00:00 turns=4",
                                   *kWorkspace, *kHash));
  // The request's own modelId when result names none; result's wins otherwise.
  EXPECT_THAT(turns_of(*s),
              ElementsAre("user: Which model is it? @copilot/gpt-4.1", "assistant: GitHub Copilot @copilot/gpt-4.1",
                          "user: Refactor the parser @claude-sonnet-4",
                          "assistant: Done: split into two functions. @claude-sonnet-4"));
  ASSERT_EQ(s->turns[0].images.size(), 1u);
  EXPECT_EQ(s->turns[0].images[0].mime, "image/png");
  EXPECT_EQ(s->turns[2].timestamp, "2025-08-21T00:04:27.743000+00:00");
  EXPECT_EQ(s->turns[3].timestamp, s->turns[2].timestamp);
}

TEST(CopilotSessionFile, TitleIdAndCreationTimeFromWhatTheStoreKeeps) {
  TempDir dir;
  // The workspace's session index, by session id.
  const CopilotSessionTitles index = {{"s1", "Indexed title"}, {"stem", "Indexed by file name"}};
  struct Case {
    const char* json;
    const char* id;
    std::optional<std::string> title;
    std::optional<std::string> created;
  } cases[] = {
      // The user's own title comes before the index.
      {R"({"sessionId": "s1", "customTitle": "Mine", "requests": [{"message": "q"}]})", "s1", "Mine", std::nullopt},
      // An empty customTitle is none: the index, before the title members.
      {R"({"sessionId": "s1", "customTitle": "", "title": "T", "requesterUsername": "dev",
           "requests": [{"message": "q"}]})",
       "s1", "Indexed title", std::nullopt},
      // Not in the index: the title rule of the database records.
      {R"({"sessionId": "s2", "requesterUsername": "dev", "requests": [{"message": "q"}]})", "s2", "dev", std::nullopt},
      // No id: the file's name, which the index also knows. The creation
      // date, not the first request's time.
      {R"({"creationDate": 1700000000000, "requests": [{"message": "q", "timestamp": 1700000090000}]})", "stem",
       "Indexed by file name", "2023-11-14T22:13:20+00:00"},
      // No creation date (null or absent): the first request that has a time.
      {R"({"sessionId": "s3", "creationDate": null, "requests": [{"message": "q"},
           {"message": "r", "timestamp": 1700000090000}]})",
       "s3", std::nullopt, "2023-11-14T22:14:50+00:00"},
      {R"({"sessionId": "s4", "requests": [{"message": "q"}]})", "s4", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The editor names each file after its session.
    const fs::path file = dir / (std::string(c.id) + ".json");
    write_file(file, c.json);
    auto s = parse_copilot_session_file(file, "vscode", std::nullopt, std::nullopt, index);
    ASSERT_TRUE(s) << c.json;
    EXPECT_EQ(s->session_id, c.id);
    EXPECT_EQ(s->title, c.title) << c.json;
    EXPECT_EQ(s->created, c.created) << c.json;
    EXPECT_FALSE(s->workspace_hash);
  }
}

TEST(CopilotSessionFile, FilesThatGiveNoSessionAreTold) {
  TempDir dir;
  ReadReport report;
  ReadReport::Scope scope(report);
  // Not a session: no requests list, another top-level type, not JSON, a
  // byte-order mark, a log without a whole value.
  for (const char* bad : {R"({"sessionId": "x"})", R"([{"requests": []}])", "{not json", "\xEF\xBB\xBF{}"}) {
    write_file(dir / "bad.json", bad);
    EXPECT_FALSE(parse_copilot_session_file(dir / "bad.json", "vscode", std::nullopt, std::nullopt)) << bad;
  }
  write_file(dir / "bad.jsonl", R"({"kind":1,"k":["a"],"v":1})");
  EXPECT_FALSE(parse_copilot_session_file(dir / "bad.jsonl", "vscode", std::nullopt, std::nullopt));
  // Files with nothing in them lose nothing; a session without requests is a session.
  write_file(dir / "empty.json", "");
  write_file(dir / "blank.jsonl", "\n  \r\n");
  write_file(dir / "new.json", R"({"sessionId": "new", "requests": []})");
  EXPECT_FALSE(parse_copilot_session_file(dir / "empty.json", "vscode", std::nullopt, std::nullopt));
  EXPECT_FALSE(parse_copilot_session_file(dir / "blank.jsonl", "vscode", std::nullopt, std::nullopt));
  EXPECT_TRUE(parse_copilot_session_file(dir / "new.json", "vscode", std::nullopt, std::nullopt));
  // Files that cannot be read.
  fs::create_directories(dir / "folder.json");
  EXPECT_FALSE(parse_copilot_session_file(dir / "missing.json", "vscode", std::nullopt, std::nullopt));
  EXPECT_FALSE(parse_copilot_session_file(dir / "folder.json", "vscode", std::nullopt, std::nullopt));

  EXPECT_THAT(report.warnings(), ElementsAre("copilot-chat: 5 files gave no session, 2 files could not be read"));
  const auto details = report.details();
  EXPECT_THAT(details, Contains("    not read: " + (dir / "missing.json").string() + " (No such file or directory)"));
  EXPECT_THAT(details, Contains("    not read: " + (dir / "folder.json").string() + " (not a regular file)"));
  EXPECT_THAT(details, Contains("    no session: " + (dir / "bad.jsonl").string()));
}

TEST(CopilotSessionIndex, TitlesByIdReadDefensively) {
  struct Case {
    const char* json;
    CopilotSessionTitles titles;
  } cases[] = {
      {R"({"version": 1, "entries": {
          "a": {"sessionId": "a", "title": "Alpha", "lastMessageDate": 1755734667743, "isImported": false,
                "initialLocation": "panel", "isEmpty": false},
          "b": {"sessionId": "b", "title": ""}, "c": {"sessionId": "c", "title": 7}, "d": "not an entry",
          "e": {"title": "No own id"}}})",
       {{"a", "Alpha"}, {"e", "No own id"}}},
      // An entry whose own id differs from its name is found by both.
      {R"({"entries": {"k": {"sessionId": "own", "title": "T"}}})", {{"k", "T"}, {"own", "T"}}},
      // Entries as a list.
      {R"({"version": 2, "entries": [{"sessionId": "x", "title": "X"}, {"title": "no id"}, 3]})", {{"x", "X"}}},
      {R"({"version": 1})", {}},
      {R"({"entries": "none"})", {}},
      {"[1, 2]", {}},
  };
  json::Reader reader;
  for (const auto& c : cases) {
    auto doc = reader.parse(c.json);
    ASSERT_TRUE(doc) << c.json;
    EXPECT_EQ(copilot_session_titles(*doc), c.titles) << c.json;
  }
}

// A log as the editor appends it: the whole session first, then changes.
constexpr const char* kLog =
    R"({"kind":0,"v":{"version":3,"sessionId":"log-1","creationDate":1700000000000,"requests":[]}})"
    "\n"
    R"({"kind":2,"k":["requests"],"v":[{"requestId":"r1","message":{"text":"first question","parts":[]},"response":[],"timestamp":1700000001000},{"requestId":"r2","message":{"text":"abandoned","parts":[]},"response":[]}]})"
    "\n"
    // The edited second request: the list is cut back to one before appending.
    R"({"kind":2,"k":["requests"],"i":1,"v":[{"requestId":"r3","message":{"text":"second question","parts":[]},"response":[],"timestamp":1700000003000}]})"
    "\r\n"
    R"({"kind":2,"k":["requests",0,"response"],"v":[{"value":"first answer"}]})"
    "\n"
    R"({"kind":1,"k":["requests",1,"response"],"v":[{"value":"second answer"}]})"
    "\n"
    R"({"kind":1,"k":["requests",1,"result"],"v":{"metadata":{"modelId":"gpt-5"}}})"
    "\n"
    R"({"kind":1,"k":["customTitle"],"v":"Renamed"})"
    "\n"
    R"({"kind":1,"k":["requests",0,"modelId"],"v":"copilot/o3"})"
    "\n"
    R"({"kind":3,"k":["creationDate"]})"
    "\n"
    "\n"
    "this line is damaged\n"
    R"({"kind":1,"k":["requests",7,"response"],"v":"nowhere"})"
    "\n"
    R"({"kind":1,"k":["customTitle"],"v":"cut sh)";  // the editor stopped mid-write

TEST(CopilotSessionLog, ReplaySetsAppendsWithTruncationAndDeletes) {
  TempDir dir;
  write_file(dir / "log-1.jsonl", kLog);
  auto text = detail::replay_mutation_log(dir / "log-1.jsonl");
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"version":3,"sessionId":"log-1","requests":[)"
      R"({"requestId":"r1","message":{"text":"first question","parts":[]},"response":[{"value":"first answer"}],"timestamp":1700000001000,"modelId":"copilot/o3"},)"
      R"({"requestId":"r3","message":{"text":"second question","parts":[]},"response":[{"value":"second answer"}],"timestamp":1700000003000,"result":{"metadata":{"modelId":"gpt-5"}}}],)"
      R"("customTitle":"Renamed"})");

  auto s = parse_copilot_session_file(dir / "log-1.jsonl", "cursor", kWorkspace, kHash);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->session_id, "log-1");
  EXPECT_EQ(s->title, "Renamed");
  EXPECT_EQ(s->created, "2023-11-14T22:13:21+00:00");
  EXPECT_THAT(turns_of(*s), ElementsAre("user: first question @copilot/o3", "assistant: first answer @copilot/o3",
                                        "user: second question @gpt-5", "assistant: second answer @gpt-5"));
}

TEST(CopilotSessionLog, ReplayEdgeCases) {
  struct Case {
    std::string log;
    std::optional<std::string> result;
  } cases[] = {
      {R"({"kind":1,"k":["a"],"v":1})", std::nullopt},  // nothing to act on
      {"", std::nullopt},
      // Lines before the first whole value are passed over; a later one starts again.
      {R"({"kind":1,"k":["a"],"v":1})"
       "\n"
       R"({"kind":0,"v":{"a":0}})"
       "\n"
       R"({"kind":0,"v":{"b":[1]}})",
       R"({"b":[1]})"},
      // Set at a list's end appends; beyond it, or through a missing member, does nothing.
      {R"({"kind":0,"v":{"l":[1]}})"
       "\n"
       R"({"kind":1,"k":["l",1],"v":2})"
       "\n"
       R"({"kind":1,"k":["l",5],"v":9})"
       "\n"
       R"({"kind":1,"k":["x","y"],"v":9})",
       R"({"l":[1,2]})"},
      // Append makes a missing list; without items it only cuts; delete of a list item closes the gap.
      {R"({"kind":0,"v":{"l":[1,2,3,4]}})"
       "\n"
       R"({"kind":2,"k":["m"],"v":["x"]})"
       "\n"
       R"({"kind":2,"k":["l"],"i":2})"
       "\n"
       R"({"kind":3,"k":["l",0]})",
       R"({"l":[2],"m":["x"]})"},
      // Numbers keep their stored form, also beyond 64 bits; text keeps its escapes' meaning.
      {R"({"kind":0,"v":{"n":123456789012345678901234567890,"f":1.5,"t":"a\"b\u00e9\n"}})",
       R"({"n":123456789012345678901234567890,"f":1.5,"t":"a\"bé\n"})"},
      // Set without a path replaces the whole value; a path that is not a list is refused.
      {R"({"kind":0,"v":{"a":1}})"
       "\n"
       R"({"kind":1,"k":"a","v":2})"
       "\n"
       R"({"kind":1,"v":{"z":true}})",
       R"({"z":true})"},
      // Unknown kinds and kinds that are not integers are passed over.
      {R"({"kind":0,"v":{"a":1}})"
       "\n"
       R"({"kind":7,"k":["a"],"v":2})"
       "\n"
       R"({"kind":"1","k":["a"],"v":3})"
       "\n"
       R"({"kind":1.5,"k":["a"],"v":4})",
       R"({"a":1})"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "s.jsonl", c.log);
    EXPECT_EQ(detail::replay_mutation_log(dir / "s.jsonl"), c.result) << c.log;
  }
  EXPECT_FALSE(detail::replay_mutation_log(dir / "missing.jsonl"));
}

TEST(CopilotSessionDir, SessionFilesInListingOrder) {
  TempDir dir;
  const fs::path folder = dir / "chatSessions";
  write_file(folder / "a.json", R"({"sessionId": "a", "requests": [{"message": "qa", "response": "ra"}]})");
  write_file(folder / "b.jsonl", R"({"kind":0,"v":{"sessionId":"b","requests":[{"message":"qb"}]}})");
  write_file(folder / "c.json", R"({"sessionId": "c", "requests": []})");  // a session without turns
  write_file(folder / "notes.txt", R"({"sessionId": "t", "requests": [{"message": "q"}]})");
  write_file(folder / "d.json.bak", R"({"sessionId": "d", "requests": [{"message": "q"}]})");
  write_file(folder / "broken.json", "{");
  fs::create_directories(folder / "e.json");
  write_file(folder / "nested/f.json", R"({"sessionId": "f", "requests": [{"message": "q"}]})");

  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "a.json" || name == "b.jsonl" || name == "c.json") expected.push_back(entry.path().stem().string());
  }
  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    sessions = parse_copilot_session_dir(folder, "vscode", kWorkspace, kHash);
  }
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.session_id);
  EXPECT_EQ(ids, expected);
  // Only the broken session file is a loss; other names and folders are not the editor's sessions.
  ASSERT_EQ(report.by_source().size(), 1u);
  EXPECT_THAT(report.by_source()[0].second.empty_files, ElementsAre((folder / "broken.json").string()));

  EXPECT_THAT(parse_copilot_session_dir(dir / "missing", "vscode", kWorkspace, kHash), IsEmpty());
  write_file(dir / "plain-file", "");
  EXPECT_THAT(parse_copilot_session_dir(dir / "plain-file", "vscode", kWorkspace, kHash), IsEmpty());
}

}  // namespace
}  // namespace quorvel::sources
