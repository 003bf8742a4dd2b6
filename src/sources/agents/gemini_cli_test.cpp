/*
 * Checks how the CLI's chat store is turned into sessions. Single chat files go through
 * detail::parse_gemini_chat, prompt logs through detail::parse_gemini_prompt_log, and whole home
 * folders through detail::scan_agent("gemini-cli") and parse_gemini_chats. Each test writes files
 * under a TempDir, often with HOME pointed there by ScopedEnv. It runs the parser inside a
 * ReadReport::Scope so that losses are counted in a local report. Results are compared as one-line
 * summaries from brief and briefs, so the expected strings fix the order of sessions and turns as
 * well as their text, and the report's exact lines fix what counts as a loss.
 */
#include "sources/agents/gemini_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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
using ::testing::Contains;
using ::testing::ElementsAre;

// Puts a newline after each piece, the shape of a JSONL file. For example, lines({"a", "b"}) gives
// "a\nb\n", so the last record is newline-terminated too.
std::string lines(std::initializer_list<std::string_view> each) {
  std::string out;
  for (std::string_view l : each) {
    out += l;
    out += '\n';
  }
  return out;
}

// Keeps only the session ids, in order, for checks that care which sessions came out and in what
// sequence but not what they hold.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const Session& s : sessions) out.push_back(s.session_id);
  return out;
}

// A chat file of today's CLI with every kind of line it writes.
TEST(GeminiChat, LinesOfToday) {
  TempDir dir;
  // The name has the session-<time>-<id>.jsonl form. The header line carries its own sessionId,
  // and the brief below shows id=7a1b2c3d-0000, so the id comes from that line and not from the
  // name's tail.
  const fs::path file = dir / "session-2026-11-20T10-00-7a1b2c3d.jsonl";
  write_file(file,
             R"({"sessionId":"7a1b2c3d-0000","projectHash":"abc123","startTime":"2026-11-20T10:00:00.000Z",)"
             R"("lastUpdated":"2026-11-20T10:00:00.000Z","kind":"main"})"
             "\n"
             // The context the CLI sends in the person's name.
             R"({"$set":{"messages":[{"id":"ctx","timestamp":"2026-11-20T10:00:00.100Z","type":"user",)"
             R"("content":[{"text":"<session_context>\nWorking directory: /w\n</session_context>"}]}]}})"
             "\n"
             // What the person typed, and what the CLI sent with the files it names.
             R"({"id":"u1","timestamp":"2026-11-20T10:00:01.000Z","type":"user",)"
             R"("content":[{"text":"Fix the test\n--- Content from referenced files ---\nx"}],)"
             R"("displayContent":[{"text":"Fix the test @src/a.ts"}]})"
             "\n"
             R"({"$set":{"lastUpdated":"2026-11-20T10:00:01.000Z"}})"
             "\n"
             R"({"id":"g1","timestamp":"2026-11-20T10:00:05.000Z","type":"gemini","content":"Running the tests.",)"
             R"("thoughts":[{"subject":"Plan","description":"Run tests.","timestamp":"2026-11-20T10:00:04.000Z"}],)"
             R"("tokens":null,"model":"gemini-2.5-pro"})"
             "\n"
             R"({"id":"i1","timestamp":"2026-11-20T10:00:05.500Z","type":"info","content":"Switched model"})"
             "\n"
             // The same message again, now with its tool calls: it stands once.
             R"({"id":"g1","timestamp":"2026-11-20T10:00:05.000Z","type":"gemini","content":"Running the tests.",)"
             R"("model":"gemini-2.5-pro","toolCalls":[)"
             R"({"id":"r1","name":"run_shell_command","args":{"command":"npm test","description":"Run the tests"},)"
             R"("result":[{"functionResponse":{"id":"r1","name":"run_shell_command",)"
             R"("response":{"output":"\u001b[32mPASS\u001b[0m a.test.ts\r\nDone\u0007"}}}],)"
             R"("status":"success","timestamp":"2026-11-20T10:00:06.000Z"},)"
             R"({"id":"r2","name":"read_file","args":{"absolute_path":"/w/src/a.ts"},)"
             R"("result":[{"functionResponse":{"id":"r2","name":"read_file","response":{"error":"File not found."}}}],)"
             R"("status":"error","timestamp":"2026-11-20T10:00:07.000Z"},)"
             R"({"id":"r3","name":"list_directory","args":{},"result":null,"status":"cancelled"},)"
             R"({"id":"r4","name":"glob","args":{"path":"/w","pattern":"**/*.ts"},"result":[],)"
             R"("resultDisplay":"Found 3 files","status":"success"}]})"
             "\n"
             R"({"id":"e1","timestamp":"2026-11-20T10:00:08.000Z","type":"error","content":"Quota exceeded"})"
             "\n"
             R"({"id":"w1","timestamp":"2026-11-20T10:00:09.000Z","type":"warning","content":"Slow network"})"
             "\n"
             R"({"id":"g2","timestamp":"2026-11-20T10:01:00.000Z","type":"gemini","content":[{"text":"All green."}],)"
             R"("model":"gemini-2.5-flash"})"
             "\n"
             // The person went back; what was said before stays.
             R"({"$rewindTo":"g2"})"
             "\n"
             R"({"id":"n1","timestamp":"2026-11-20T10:01:30.000Z","type":"notice","content":"from a later version"})"
             "\n"
             R"({"$patch":{"removeIds":["g2"]}})"
             "\n"
             R"({"id":"u2","timestamp":"2026-11-20T10:02:00.000Z","type":"user","content":"Thanks"})"
             "\n"
             R"({"$set":{"summary":"Fix the failing test"}})"
             "\n"
             "not json\n");

  // A single json::Reader is handed to the parser. MessageRules and FilesThatGiveNoSession reuse
  // one reader across all their cases.
  json::Reader reader;
  ReadReport report;
  // Declared outside the block so that the parsed session outlives the Scope opened inside it.
  std::optional<Session> s;
  {
    // While the scope lives, whatever the parser cannot use is counted in report. The braces close
    // the scope before report is read.
    ReadReport::Scope scope(report);
    // The third argument is the workspace and shows as ws=/w in the brief. Calls without it give
    // ws=-.
    s = detail::parse_gemini_chat(reader, file, "/w");
  }
  ASSERT_TRUE(s);
  // The hash, id and created fields come from the header line (created from startTime). The title
  // comes from the later $set summary line. turns=12 is the count traced in the next check.
  EXPECT_EQ(brief(*s),
            "gemini-cli cli ws=/w hash=abc123 id=7a1b2c3d-0000 title=Fix the failing test "
            "created=2026-11-20T10:00:00.000Z turns=12");
  // Line by line: the context message inside $set becomes a system turn, and u1 shows its
  // displayContent rather than the expanded content. g1's second copy replaces the first, drops
  // its thoughts and adds each tool call as a call turn (name and main argument) followed by a
  // result turn. Escape sequences are stripped from r1's output, but \r\n and the bell stay. r3
  // and r4 have no timestamp and take g1's. Cancelled r3 with a null result gives only its call,
  // and r4's empty result falls back to resultDisplay. info, error and warning give no turns, and
  // g2 survives both the rewind and the patch.
  EXPECT_THAT(briefs(s->turns),
              ElementsAre("system @2026-11-20T10:00:00.100Z model=- images=0: "
                          "<session_context>\nWorking directory: /w\n</session_context>",
                          "user @2026-11-20T10:00:01.000Z model=- images=0: Fix the test @src/a.ts",
                          "assistant @2026-11-20T10:00:05.000Z model=gemini-2.5-pro images=0: Running the tests.",
                          "tool @2026-11-20T10:00:06.000Z model=gemini-2.5-pro images=0: run_shell_command: npm test",
                          "tool @2026-11-20T10:00:06.000Z model=gemini-2.5-pro images=0: PASS a.test.ts\r\nDone\a",
                          "tool @2026-11-20T10:00:07.000Z model=gemini-2.5-pro images=0: read_file: /w/src/a.ts",
                          "tool @2026-11-20T10:00:07.000Z model=gemini-2.5-pro images=0: File not found.",
                          "tool @2026-11-20T10:00:05.000Z model=gemini-2.5-pro images=0: list_directory",
                          "tool @2026-11-20T10:00:05.000Z model=gemini-2.5-pro images=0: glob: **/*.ts",
                          "tool @2026-11-20T10:00:05.000Z model=gemini-2.5-pro images=0: Found 3 files",
                          "assistant @2026-11-20T10:01:00.000Z model=gemini-2.5-flash images=0: All green.",
                          "user @2026-11-20T10:02:00.000Z model=- images=0: Thanks"));
  // Only $patch and notice count as unknown types, and only the last line counts as not JSON. The
  // $set, $rewindTo, info, error and warning lines are recognised and not reported.
  EXPECT_EQ(report.details(), (std::vector<std::string>{
                                  "gemini-cli: 2 lines of unknown types, 1 line not JSON",
                                  "    unknown line type $patch: 1",
                                  "    unknown line type notice: 1",
                              }));
}

TEST(GeminiChat, MessageRules) {
  // The 48 filler characters serve as inline image data. The part is counted as an image
  // (images=1), and only the text part gives the turn's text.
  const std::string image(48, 'A');
  // Each case has a trace name and a file name written under the shared folder (.jsonl for line
  // records, .json for the single-object shape). It also holds the file text and the expected turn
  // briefs.
  const struct {
    std::string_view name, file;
    std::string text;
    std::vector<std::string> turns;
  } cases[] = {
      {"a message written again stands at the place of its first copy",
       "session-a.jsonl",
       lines({R"({"sessionId":"a","projectHash":"h","startTime":"t0"})",
              R"({"id":"u1","timestamp":"t1","type":"user","content":"q1"})",
              R"({"id":"g1","timestamp":"t2","type":"gemini","content":"draft"})",
              R"({"id":"u2","timestamp":"t3","type":"user","content":"q2"})",
              R"({"id":"g1","timestamp":"t2","type":"gemini","content":"final"})"}),
       {"user @t1 model=- images=0: q1", "assistant @t2 model=- images=0: final", "user @t3 model=- images=0: q2"}},
      {"tool calls and results among the parts; thoughts are left out",
       "session-b.jsonl",
       lines({R"({"id":"g1","timestamp":"t1","type":"gemini","model":"m","content":[)"
              R"({"text":"thinking aloud","thought":true},{"functionCall":{"name":"glob","args":{"pattern":"*.c"}}},)"
              R"({"text":"Looking."}]})",
              R"({"id":"u1","timestamp":"t2","type":"user","content":[)"
              R"({"functionResponse":{"name":"glob","response":{"output":"a.c\nb.c"}}}]})"}),
       {"assistant @t1 model=m images=0: Looking.", "tool @t1 model=m images=0: glob: *.c",
        "tool @t2 model=- images=0: a.c\nb.c"}},
      {"an image the person sent",
       "session-c.jsonl",
       lines({R"({"id":"u1","timestamp":"t1","type":"user","content":[{"text":"see"},)"
              R"({"inlineData":{"mimeType":"image/png","data":")" +
              image + R"("}}]})"}),
       {"user @t1 model=- images=1: see"}},
      {"the older single-object shape, with numbers where text is usual",
       "session-d.json",
       R"({"sessionId": 42, "startTime": 1757844131.5, "messages": [)"
       R"({"type": "user", "content": {"parts": [{"text": "a"}, {"text": "b"}]}, "timestamp": 1757844131512},)"
       R"({"type": "gemini", "content": [{"text": "  answer  "}], "model": 7,)"
       R"("toolCalls": [{"name": "web_fetch", "args": {"prompt": "summarise https://x.org"},)"
       R"("result": {"functionResponse": {"response": {"output": {"llmContent": "text"}}}}}]},)"
       R"({"type": "info", "content": "note"}]})",
       {"user @2025-09-14T10:02:11.512000+00:00 model=- images=0: a\nb", "assistant @- model=7 images=0: answer",
        "tool @- model=7 images=0: web_fetch: summarise https://x.org",
        "tool @- model=7 images=0: {\"llmContent\": \"text\"}"}},
  };
  // In the first case, g1's rewrite keeps its place between u1 and u2 but takes the later text. In
  // the second, the thought part is dropped, and the text turn comes before the call turn although
  // the call came first among the parts. A functionResponse inside a user message becomes a tool
  // turn. In the fourth, content parts join with a newline and text is trimmed. The millisecond
  // number 1757844131512 prints as 2025-09-14T10:02:11.512000+00:00, model 7 prints as 7, an
  // object output prints as JSON, and the info line gives no turn.
  TempDir dir;
  json::Reader reader;
  // Every case writes into the same folder, so session-b.jsonl and session-d.json are still there
  // for the checks after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.file, c.text);
    ReadReport report;
    // Each case gets a fresh report and scope, so report.empty() shows that each case on its own
    // is read with no loss counted.
    ReadReport::Scope scope(report);
    // No workspace argument is passed, so every brief in this test shows ws=-.
    auto s = detail::parse_gemini_chat(reader, dir / c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ(briefs(s->turns), c.turns);
    EXPECT_TRUE(report.empty());
  }
  // Without a session id the file name is the id; without a start time the
  // first turn's time is the start.
  auto s = detail::parse_gemini_chat(reader, dir / "session-b.jsonl");
  ASSERT_TRUE(s);
  // session-b has no header line. Its id is the file name without extension, and created is the
  // first turn's timestamp, t1.
  EXPECT_EQ(brief(*s), "gemini-cli cli ws=- hash=- id=session-b title=- created=t1 turns=3");
  s = detail::parse_gemini_chat(reader, dir / "session-d.json");
  ASSERT_TRUE(s);
  // The numeric sessionId 42 becomes the text "42". startTime 1757844131.5, taken as seconds,
  // prints as 10:02:11.500000+00:00, which differs from the millisecond turn timestamp in the case
  // above.
  EXPECT_EQ(brief(*s), "gemini-cli cli ws=- hash=- id=42 title=- created=2025-09-14T10:02:11.500000+00:00 turns=4");
}

TEST(GeminiChat, FilesThatGiveNoSession) {
  // Files with nothing to read are silent: empty, blank, or only a header and $set. The rest are
  // counted as giving no session: only info lines, a message with empty text, messages under
  // another key, a top-level array, a byte that is not valid UTF-8, and a leading byte-order mark.
  const struct {
    std::string_view file;
    std::string text;
    bool told;  // as a file that gave no session
  } cases[] = {
      {"session-header.jsonl",
       lines({R"({"sessionId":"x","projectHash":"h","startTime":"t"})", R"({"$set":{"lastUpdated":"t"}})"}), false},
      {"session-empty.jsonl", "", false},
      {"session-notes.jsonl", lines({R"({"id":"i","type":"info","content":"Logged in"})"}), true},
      {"session-no-text.json", R"({"sessionId": "x", "messages": [{"type": "gemini", "content": ""}]})", true},
      {"session-no-messages.json", R"({"sessionId": "x", "history": [{"type": "user", "content": "hi"}]})", true},
      {"session-array.json", R"([{"type": "user", "content": "hi"}])", true},
      {"session-broken.json", "{\"sessionId\": \"x\", \"messages\": [{\"type\": \"user\", \"content\": \"\xff\"}]}",
       true},
      {"session-bom.json", "\xef\xbb\xbf{\"messages\": [{\"type\": \"user\", \"content\": \"hi\"}]}", true},
      {"session-blank.json", "  \n", false},
  };
  TempDir dir;
  json::Reader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.text);
    ReadReport report;
    {
      ReadReport::Scope scope(report);
      // Every case yields no session, whether or not it is reported.
      EXPECT_FALSE(detail::parse_gemini_chat(reader, dir / c.file));
    }
    std::vector<std::string> want;
    // A reported file adds the summary line plus one indented line naming its full path.
    if (c.told) want = {"gemini-cli: 1 file gave no session", "    no session: " + (dir / c.file).string()};
    EXPECT_EQ(report.details(), want);
  }
  // A file that does not exist is a different loss. It is a warning rather than a detail, and both
  // missing paths are counted together whatever their extension.
  ReadReport report;
  {
    ReadReport::Scope scope(report);
    EXPECT_FALSE(detail::parse_gemini_chat(reader, dir / "session-missing.json"));
    EXPECT_FALSE(detail::parse_gemini_chat(reader, dir / "session-missing.jsonl"));
  }
  EXPECT_EQ(report.warnings(), std::vector<std::string>{"gemini-cli: 2 files could not be read"});
}

// A whole store: project folders named by path, by short name and by hash;
// chats of both shapes; saved chats; prompt logs beside the chats and in the
// CLI's own folder.
TEST(GeminiScan, ReadsTheWholeStoreOnce) {
  TempDir dir;
  // HOME points at the temp folder, so the scan takes dir/.gemini as the CLI's own folder.
  ScopedEnv home("HOME", dir.path().string());
  const fs::path gemini = dir / ".gemini";
  const fs::path tmp = gemini / "tmp";
  // Builds a line-shaped chat: a header with id and hash, then one user message per id. Each
  // message's text is the id itself and its timestamp is t, so a session made from it shows
  // created=t.
  const auto chat = [](std::string_view id, std::string_view hash, std::initializer_list<std::string_view> msg_ids) {
    std::string out = R"({"sessionId":")" + std::string(id) + R"(","projectHash":")" + std::string(hash) + "\"}\n";
    for (std::string_view m : msg_ids) {
      out +=
          R"({"id":")" + std::string(m) + R"(","timestamp":"t","type":"user","content":")" + std::string(m) + "\"}\n";
    }
    return out;
  };
  // Builds the older single-object chat, with no projectHash or timestamps. A comma goes before
  // each message whose predecessor ended in '}', so old_chat("b", {"m1", "m2"}) gives
  // {"sessionId":"b","messages":[{..m1..},{..m2..}]}.
  const auto old_chat = [](std::string_view id, std::initializer_list<std::string_view> msg_ids) {
    std::string out = R"({"sessionId":")" + std::string(id) + R"(","messages":[)";
    for (std::string_view m : msg_ids) {
      if (out.back() == '}') out += ',';
      out += R"({"id":")" + std::string(m) + R"(","type":"user","content":")" + std::string(m) + "\"}";
    }
    return out + "]}";
  };
  // The registry in its object shape keeps its mapping under a projects key. It maps full paths to
  // the short folder names used under tmp.
  write_file(gemini / "projects.json", R"({"projects": {"/home/dev/app": "app", "/home/dev/lib": "lib-1"}})");
  // The path the folder records wins over the registry of short names.
  write_file(tmp / "app/.project_root", "/home/dev/app-root\n");
  write_file(tmp / "app/chats/session-2026-01-01T10-00-aaaa.jsonl", chat("aaaa", "h", {"m1"}));
  // A chat the CLI copied into the new shape when it was resumed: the old
  // file is left out. One whose new file does not hold it stays.
  write_file(tmp / "app/chats/session-2025-12-01T10-00-bbbb.json", old_chat("bbbb", {"m1", "m2"}));
  // bbbb's new file holds m1 to m3, which covers every id of the old file, so the old file is
  // dropped. cccc's new file holds only m9, so both cccc files give sessions and show as two cccc
  // lines below.
  write_file(tmp / "app/chats/session-2025-12-01T10-00-bbbb.jsonl", chat("bbbb", "h", {"m1", "m2", "m3"}));
  write_file(tmp / "app/chats/session-2025-11-01T10-00-cccc.json", old_chat("cccc", {"m1"}));
  write_file(tmp / "app/chats/session-2025-11-01T10-00-cccc.jsonl", chat("cccc", "h", {"m9"}));
  // A saved chat: its id is the file name without the checkpoint- prefix, and its title is the
  // percent-decoded tail, wip/day 1. The setup message at its head becomes a system turn.
  write_file(tmp / "app/checkpoint-wip%2Fday%201.json",
             R"([{"role": "user", "parts": [{"text": "This is the Gemini CLI. We are setting up the context )"
             R"(for our chat.\nToday's date is Monday."}]},)"
             R"({"role": "model", "parts": [{"text": "Got it. Thanks for the context!"}]},)"
             R"({"role": "user", "parts": [{"text": "add tests"}]},)"
             R"({"role": "model", "parts": [{"functionCall": {"name": "write_file",)"
             R"("args": {"file_path": "/w/t.c", "content": "x"}}}]},)"
             R"({"role": "user", "parts": [{"functionResponse": {"name": "write_file",)"
             R"("response": {"output": "Wrote /w/t.c"}}}]},)"
             R"({"role": "model", "parts": [{"text": "Done."}]}])");
  // The object shape of a saved chat, with its turns under history. The title is just new, and
  // authType gives no turn.
  write_file(tmp / "app/checkpoint-new.json",
             R"({"history": [{"role": "user", "parts": [{"text": "hi"}]}], "authType": "oauth-personal"})");
  // The project's prompt log. aaaa is dropped because a chat already holds it. gone has no chat
  // file and becomes a prompts-only session, and its blank message at t2 gives no turn.
  write_file(tmp / "app/logs.json",
             R"([{"sessionId": "aaaa", "messageId": 0, "type": "user", "message": "m1", "timestamp": "t"},)"
             R"({"sessionId": "gone", "messageId": 0, "type": "user", "message": "first", "timestamp": "t1"},)"
             R"({"sessionId": "gone", "messageId": 1, "type": "user", "message": "  ", "timestamp": "t2"},)"
             R"({"sessionId": "gone", "messageId": 2, "type": "user", "message": "second", "timestamp": "t3"}])");
  // A short name the registry knows.
  write_file(tmp / "lib-1/chats/session-2026-01-02T10-00-dddd.jsonl", chat("dddd", "hash-of-lib", {"m1"}));
  // A folder named by a hash nothing maps.
  write_file(tmp / "9f86d081/chats/session-2025-09-14T10-02-eeee.json", old_chat("eeee", {"m1"}));
  // The early prompt log of every project, numeric ids; one id also in a
  // project's log: its prompts join that session.
  write_file(gemini / "logs.json",
             R"([{"sessionId": 1748393130, "messageId": 0, "type": "user", "message": "old", "timestamp": "t0"},)"
             R"({"sessionId": "gone", "messageId": 3, "type": "user", "message": "third", "timestamp": "t4"}])");
  // Not read: chats below chats/, other names, chat files outside chats/,
  // chat-shaped files anywhere else in the folder.
  write_file(tmp / "app/chats/sub/session-z.jsonl", chat("z", "h", {"m1"}));
  write_file(tmp / "app/chats/notes-session.jsonl", chat("n", "h", {"m1"}));
  write_file(tmp / "app/session-e.json", old_chat("e", {"m1"}));
  write_file(tmp / "session-g.json", old_chat("g", {"m1"}));
  write_file(tmp / "abc/c1.json", R"({"id": "c1", "messages": [{"role": "user", "content": "hi"}]})");
  // A folder carrying a chat-file name is passed over without any loss in the report.
  fs::create_directories(tmp / "p3/chats/session-folder.json");

  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    // Goes through the registry row for the key, whose reader is parse_gemini_chats.
    sessions = detail::scan_agent("gemini-cli");
  }
  // Nothing in the store counts as a loss, not even the files that are not read. On failure the
  // first detail line is printed.
  EXPECT_TRUE(report.empty()) << report.details()[0];
  std::vector<std::string> got;
  for (const Session& s : sessions) got.push_back(brief(s));
  // Project folders come in name order (9f86d081, app, lib-1). Within each folder, chat files come
  // first in name order, then saved chats, and the prompts-only sessions come last. Old-shape
  // files show hash=-. app takes its workspace from .project_root, lib-1 takes it from the
  // registry, and the hash-named folder has none.
  EXPECT_THAT(got, ElementsAre("gemini-cli cli ws=- hash=- id=eeee title=- created=- turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=- id=cccc title=- created=- turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=h id=cccc title=- created=t turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=h id=bbbb title=- created=t turns=3",
                               "gemini-cli cli ws=/home/dev/app-root hash=h id=aaaa title=- created=t turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=- id=checkpoint-new title=new created=- "
                               "turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=- id=checkpoint-wip%2Fday%201 "
                               "title=wip/day 1 created=- turns=6",
                               "gemini-cli cli ws=/home/dev/lib hash=hash-of-lib id=dddd title=- created=t turns=1",
                               "gemini-cli cli ws=/home/dev/app-root hash=- id=gone "
                               "title=Prompts only (chat file gone) created=t1 turns=3",
                               "gemini-cli cli ws=- hash=- id=1748393130 title=Prompts only (chat file gone) "
                               "created=t0 turns=1"));
  // sessions[6] is checkpoint-wip%2Fday%201. Its functionCall and functionResponse parts give the
  // two tool turns.
  EXPECT_THAT(briefs(sessions[6].turns),
              ElementsAre("system @- model=- images=0: This is the Gemini CLI. We are setting up the context for "
                          "our chat.\nToday's date is Monday.",
                          "assistant @- model=- images=0: Got it. Thanks for the context!",
                          "user @- model=- images=0: add tests", "tool @- model=- images=0: write_file: /w/t.c",
                          "tool @- model=- images=0: Wrote /w/t.c", "assistant @- model=- images=0: Done."));
  // sessions[8] is gone. The blank record is skipped, and the global log's record with the same id
  // adds third at t4.
  EXPECT_THAT(briefs(sessions[8].turns),
              ElementsAre("user @t1 model=- images=0: first", "user @t3 model=- images=0: second",
                          "user @t4 model=- images=0: third"));

  // The registry's plain shape: path to name.
  write_file(gemini / "projects.json", R"({"/home/dev/lib2": "lib-1"})");
  // Rescanned with the registry in its plain path-to-name shape. sessions[7] is still the lib-1
  // chat, now mapped to /home/dev/lib2.
  EXPECT_EQ(parse_gemini_chats()[7].workspace, "/home/dev/lib2");

  // A tmp folder that cannot be listed fails the scan loudly.
  fs::remove_all(tmp);
  // tmp is now a plain file, so listing it throws filesystem_error out of the scan rather than
  // counting a loss.
  write_file(tmp, "a file where a folder should be");
  EXPECT_THROW(parse_gemini_chats(), fs::filesystem_error);
  fs::remove_all(gemini);
  // With no CLI folder at all, the scan returns nothing and does not throw.
  EXPECT_TRUE(parse_gemini_chats().empty());
}

TEST(GeminiScan, PromptLogLosses) {
  TempDir dir;
  json::Reader reader;
  // Four records: a usable user record for s, a model record, a record without sessionId, and a
  // bare string.
  write_file(dir / "logs.json", R"([{"sessionId": "s", "type": "user", "message": "hi", "timestamp": "t"},)"
                                R"({"sessionId": "s", "type": "model", "message": "hello"},)"
                                R"({"type": "user", "message": "whose?"}, "text"])");
  write_file(dir / "object.json", R"({"sessionId": "s"})");
  ReadReport report;
  {
    ReadReport::Scope scope(report);
    // The third argument is the workspace (none here), and the fourth lists the session ids that
    // chats already hold. With none held, s comes back.
    EXPECT_THAT(ids(detail::parse_gemini_prompt_log(reader, dir / "logs.json", std::nullopt, {})), ElementsAre("s"));
    // With s already held, its prompts are left to the chat and nothing comes back, though the
    // record losses are still counted.
    EXPECT_TRUE(detail::parse_gemini_prompt_log(reader, dir / "logs.json", std::nullopt, {"s"}).empty());
    // A log that is an object rather than an array gives no session.
    EXPECT_TRUE(detail::parse_gemini_prompt_log(reader, dir / "object.json", std::nullopt, {}).empty());
  }
  const std::vector<std::string> details = report.details();
  ASSERT_FALSE(details.empty());
  // Each of the two calls over logs.json counts the model record, the record without a session id
  // and the bare string once. So each kind shows 2 and the total is 6, and object.json adds the
  // one file.
  EXPECT_EQ(details[0], "gemini-cli: 1 file gave no session, 6 records of unknown types");
  EXPECT_THAT(details, Contains("    unknown record type model: 2"));
  EXPECT_THAT(details, Contains("    unknown record type (no session id): 2"));
  EXPECT_THAT(details, Contains("    unknown record type (no type): 2"));
}

TEST(GeminiScan, FixtureHome) {
  // HOME points into the checked-in test data, so this test writes nothing.
  ScopedEnv home("HOME", std::string(QUORVEL_TEST_DATA) + "/gemini/home");
  std::vector<Session> sessions = detail::scan_agent("gemini-cli");
  // The chat, then the sessions of the prompt log beside it that no chat
  // file holds.
  ASSERT_EQ(sessions.size(), 5u);
  const Session& s = sessions[0];
  // The project folder is named by a hash that nothing maps: no workspace.
  EXPECT_EQ(brief(s),
            "gemini-cli cli ws=- hash=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 "
            "id=5e0c1a7b-3d2f-4c1e-9a8b-7f6e5d4c3b2a title=- created=2025-09-14T10:02:11.512Z turns=5");
  // The answer that only calls a tool gives the call; the info note is the
  // CLI's own and no turn.
  EXPECT_THAT(
      briefs(s.turns),
      ElementsAre("user @2025-09-14T10:02:15.230Z model=- images=0: Why does `make test` fail on the EC build?",
                  "tool @2025-09-14T10:02:31.900Z model=gemini-2.5-pro images=0: read_file: /home/dev/ec/Makefile",
                  "assistant @2025-09-14T10:02:48.117Z model=gemini-2.5-pro images=0: The `test` target runs "
                  "`ctest` from `build/`, which only exists after `make configure`.",
                  "user @2025-09-14T10:03:55.020Z model=- images=0: Add that to the README.\nKeep it short.",
                  "assistant @2025-09-14T10:04:40.007Z model=gemini-2.5-flash images=0: Done: README now says "
                  "to run `make configure` first."));
  // The remaining sessions are checked by id only, in the order the scan gives them.
  EXPECT_THAT(ids({sessions.begin() + 1, sessions.end()}),
              ElementsAre("aec80181-d5bf-426e-866f-53493c1b6432", "d88a1c20-bf56-4fe2-919e-b2569022c238",
                          "788355d6-618d-4769-94fe-22bec4c68f5e", "6909a327-fd15-4e5d-a4b9-86fd2c64e958"));
}

// The real prompt logs: one in a project folder (UUID session ids), one in
// the CLI's own folder (numeric ids, an early version).
TEST(GeminiScan, RealPromptLogs) {
  // Skipped when the sample folder is absent, so the suite still passes without it.
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples at " QUORVEL_REALWORLD;
  const fs::path samples = fs::path(QUORVEL_REALWORLD) / "gemini";
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path project = dir / ".gemini/tmp/chromeec";
  // The project folder's .project_root sets the workspace of its log's sessions, seen below as
  // ws=/home/dev/chromeec.
  write_file(project / ".project_root", "/home/dev/chromeec");
  // The samples are copied into the temp home, one as a project's log and one as the CLI's own
  // log.
  write_file(project / "logs.json", quorvel::testing::read_file(samples / "jackadam1981-ChromeEc/logs.json"));
  write_file(dir / ".gemini/logs.json", quorvel::testing::read_file(samples / "ilteris-ah-ha/logs.json"));

  ReadReport report;
  std::vector<Session> sessions;
  {
    ReadReport::Scope scope(report);
    // Called directly rather than through the registry. Real data must also read with no loss
    // counted.
    sessions = parse_gemini_chats();
  }
  EXPECT_TRUE(report.empty());
  std::vector<std::string> got;
  for (const Session& s : sessions) {
    got.push_back(brief(s));
    // Every turn read from a prompt log has the user role.
    for (const Turn& t : s.turns) EXPECT_EQ(t.role, "user");
  }
  // The project log's sessions come first and the CLI folder's numeric-id sessions after them.
  // Each session's created time is its first record's timestamp.
  EXPECT_THAT(got, ElementsAre("gemini-cli cli ws=/home/dev/chromeec hash=- id=aec80181-d5bf-426e-866f-53493c1b6432 "
                               "title=Prompts only (chat file gone) created=2025-06-18T17:37:49.813Z turns=2",
                               "gemini-cli cli ws=/home/dev/chromeec hash=- id=d88a1c20-bf56-4fe2-919e-b2569022c238 "
                               "title=Prompts only (chat file gone) created=2025-06-18T20:45:23.065Z turns=8",
                               "gemini-cli cli ws=/home/dev/chromeec hash=- id=788355d6-618d-4769-94fe-22bec4c68f5e "
                               "title=Prompts only (chat file gone) created=2025-06-19T03:59:43.674Z turns=7",
                               "gemini-cli cli ws=/home/dev/chromeec hash=- id=6909a327-fd15-4e5d-a4b9-86fd2c64e958 "
                               "title=Prompts only (chat file gone) created=2025-06-20T16:46:24.812Z turns=3",
                               "gemini-cli cli ws=- hash=- id=1748393130 title=Prompts only (chat file gone) "
                               "created=2025-05-28T01:03:58.691Z turns=6",
                               "gemini-cli cli ws=- hash=- id=1748527109 title=Prompts only (chat file gone) "
                               "created=2025-05-29T14:02:13.970Z turns=13"));
  // Slash commands such as /clear are kept as ordinary prompts.
  EXPECT_EQ(sessions[1].turns[6].content, "/clear");
}

}  // namespace
}  // namespace quorvel::sources
