/*
 * Tests the generic extractor from the bottom up: turn building, the look-alike test, session
 * fields, and the depth-limited walk over parsed values. Then it runs parse_generic_dir over real
 * folders and databases, and item_table_rows over a hand-filled table. The Generic fixture parses
 * inline JSON with one reader. GenericDir gives each test a root folder and a scratch folder of
 * its own, so leftover snapshots can be counted.
 */
#include "sources/generic/generic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/brief.h"
#include "support/state_db.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using quorvel::testing::write_state_db;

// "role|content|timestamp" per turn, "-" for no timestamp.
std::vector<std::string> describe(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const Turn& t : turns) {
    out.push_back(t.role + "|" + t.content + "|" + t.timestamp.value_or("-"));
    // Also checks that the generic parser never sets a model or images on any turn.
    EXPECT_FALSE(t.model);
    EXPECT_TRUE(t.images.empty());
  }
  return out;
}

// Session ids in result order, which the folder tests compare against the search order.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const Session& s : sessions) out.push_back(s.session_id);
  return out;
}

class Generic : public ::testing::Test {
 protected:
  // A document that fails to parse fails the test and returns a default element instead of
  // stopping the test.
  json::Element parse(std::string_view doc) {
    auto v = reader.parse(doc);
    EXPECT_TRUE(v) << doc;
    return v ? *v : json::Element();
  }
  std::vector<std::string> turns_of(std::string_view array) {
    return describe(detail::generic_turns(json::array_of(parse(array))));
  }
  std::vector<std::string> extract_ids(std::string_view doc) {
    return ids(detail::generic_extract(parse(doc), "hint", "src", "ed"));
  }
  json::Reader reader;
};

TEST_F(Generic, Turns) {
  using V = std::vector<std::string>;
  // The pair keys give two turns, and the entry's timestamp of 5 is used for neither.
  EXPECT_EQ(turns_of(R"([{"humanMessage": {"text": "q"}, "assistantMessage": "a", "timestamp": 5}])"),
            (V{"user|q|-", "assistant|a|-"}));
  // With a role, the pair keys are ignored; nothing else holds text.
  EXPECT_EQ(turns_of(R"([{"role": "user", "humanMessage": "q", "assistantMessage": "a"}])"), V{});
  // The first non-empty member is chosen before its text is extracted.
  EXPECT_EQ(turns_of(R"([{"content": [{"type": "x"}], "text": "hi"}])"), V{});
  // An empty content is passed over by first_non_empty, so "text" supplies the turn.
  EXPECT_EQ(turns_of(R"([{"content": "", "text": "hi"}])"), V{"user|hi|-"});
  // Non-objects are skipped; a timestamp of 0 becomes the epoch start, an empty role falls back to
  // user, and a numeric role keeps its digits.
  EXPECT_EQ(turns_of(R"([1, "s", null, {"role": "system", "content": "s", "timestamp": 0},
                         {"role": "", "message": {"text": "m"}, "timestamp": "yesterday"},
                         {"role": 2, "text": "numbered"}])"),
            (V{"system|s|1970-01-01T00:00:00+00:00", "user|m|yesterday", "2|numbered|-"}));
  // Question and answer are added each when it has text.
  EXPECT_EQ(turns_of(R"([{"userMessage": "", "aiMessage": "", "response": "only the answer"}])"),
            V{"assistant|only the answer|-"});
  // An entry with only the question still gives its user turn.
  EXPECT_EQ(turns_of(R"([{"userMessage": "just asked"}])"), V{"user|just asked|-"});
}

TEST_F(Generic, LooksLikeMessages) {
  // The role-null case passes on presence alone; an array nested inside the array is no object; an
  // empty array has nothing to look at.
  struct Case {
    const char* array;
    bool want;
  } cases[] = {
      {R"([{"role": null}])", true},
      {R"([1, "x", {"message": 0}])", true},
      {R"([1, 2, 3, {"role": "user"}])", false},  // the fourth entry is never looked at
      {R"([{"author": "me"}, {"body": "b"}])", false},
      {R"([[{"role": "user"}]])", false},
      {R"([])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_messages(json::array_of(parse(c.array))), c.want) << c.array;
}

TEST_F(Generic, SessionFields) {
  // Each field uses its second key name, so the fallbacks workspaceDirectory, name and timestamp
  // are the ones checked.
  auto doc = parse(R"({"id": 42, "workspaceDirectory": "/w", "name": "Named", "timestamp": 1000000000001,
                       "turns": [{"role": "user", "content": "hi"}]})");
  auto found = detail::generic_extract(doc, "hint", "src", "ed");
  ASSERT_EQ(found.size(), 1u);
  const Session& s = found[0];
  // hash=- shows the field make_session leaves empty; created keeps the timestamp's trailing
  // millisecond as a fraction.
  EXPECT_EQ(brief(s), "src ed ws=/w hash=- id=42 title=Named created=2001-09-09T01:46:40.001000+00:00 turns=1");
  EXPECT_EQ(describe(s.turns), std::vector<std::string>{"user|hi|-"});

  // With no id, workspace, title or time, the id comes from the hint and the other fields stay
  // empty.
  auto bare = detail::generic_extract(parse(R"({"messages": [{"text": "x"}]})"), "a1b2", "src", "ed");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].session_id, "a1b2");
  EXPECT_FALSE(bare[0].workspace);
  EXPECT_FALSE(bare[0].title);
  EXPECT_FALSE(bare[0].created);

  // An id too large for any integer type keeps its digits as written.
  EXPECT_EQ(extract_ids(R"({"id": 123456789012345678901234567890, "messages": [{"text": "x"}]})"),
            std::vector<std::string>{"123456789012345678901234567890"});
  EXPECT_EQ(extract_ids(R"({"id": "", "sessionId": "s-1", "messages": [{"text": "x"}]})"),
            std::vector<std::string>{"s-1"});
}

TEST_F(Generic, Walk) {
  using V = std::vector<std::string>;
  // A bare array of messages is no session: it needs an object around it.
  EXPECT_EQ(extract_ids(R"([{"role": "user", "content": "hi"}])"), V{});
  // "messages" passes the look-alike test but gives no turn: "history" is used.
  auto found = detail::generic_extract(parse(R"({"id": "h", "messages": [{"role": "user", "content": ""}],
                                          "history": [{"text": "from history"}]})"),
                                       "hint", "s", "e");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(describe(found[0].turns), V{"user|from history|-"});
  // A session's own values are not searched; its siblings are, depth first.
  EXPECT_EQ(extract_ids(R"({"a": {"id": "outer", "messages": [{"text": "x"}],
                                 "inner": {"id": "hidden", "messages": [{"text": "y"}]}},
                          "b": [{"id": "sibling", "turns": [{"text": "z"}]}],
                          "c": {"id": "late", "interactions": [{"content": "w"}]}})"),
            (V{"outer", "sibling", "late"}));
  // Neither 7 nor {"other": 1} has a telling key, so requests is not a chat, and nothing deeper
  // holds one.
  EXPECT_EQ(extract_ids(R"({"requests": [7, {"other": 1}]})"), V{});

  // Wraps the session alternately in an object and an array, level times, so it sits at that level
  // of the walk.
  auto nested = [](int level) {
    std::string doc = R"({"id": "deep", "conversation": [{"text": "x"}]})";
    for (int i = 0; i < level; ++i) doc = i % 2 ? "[" + doc + "]" : R"({"k": )" + doc + "}";
    return doc;
  };
  // Level 10 is the last one walk looks at; 11 is past kMaxLevel.
  EXPECT_EQ(extract_ids(nested(10)), V{"deep"});
  EXPECT_EQ(extract_ids(nested(11)), V{});
}

// A folder fixture with its own scratch parent, so snapshots are checked.
class GenericDir : public ::testing::Test {
 protected:
  TempDir root;
  TempDir scratch;
  ScopedEnv env{"QUORVEL_SCRATCH_DIR", scratch.path().string()};
  // Returns ids in the order parse_generic_dir found them.
  std::vector<std::string> scan() { return ids(parse_generic_dir(root.path(), "src", "ed")); }
};

constexpr const char* kChat = R"({"messages": [{"role": "user", "content": "hi"}]})";

TEST_F(GenericDir, JsonFilesInSearchOrder) {
  using V = std::vector<std::string>;
  // A missing root gives nothing rather than an error.
  EXPECT_EQ(ids(parse_generic_dir(root / "missing", "src", "ed")), V{});
  write_file(root / "a" / "b" / "deep.json", kChat);
  write_file(root / "top.json", kChat);  // a folder's own files come before its sub-folders'
  // Hidden files and folders are searched too.
  write_file(root / ".hidden" / ".secret.json", kChat);
  // bom.json, latin1.json with a lone byte that is not UTF-8, and broken.json are all refused by
  // the reader and give no session.
  write_file(root / "bom.json", std::string("\xEF\xBB\xBF") + kChat);
  write_file(root / "latin1.json", R"({"title": "caf)"
                                   "\xE9"
                                   R"(", "messages": [{"text": "x"}]})");
  write_file(root / "broken.json", "{\"messages\": [");
  write_file(root / "notes.txt", kChat);
  write_file(root / "upper.JSON", kChat);                      // names compare with case here
  // A FIFO named like a JSON file must be passed over without being opened.
  ASSERT_EQ(::mkfifo((root / "pipe.json").c_str(), 0600), 0);  // never opened, so never blocks
  TempDir elsewhere;
  write_file(elsewhere / "linked.json", kChat);
  // The directory link is not followed, so linked.json is never found through it, while the file
  // link is read and gives "filelink".
  fs::create_directory_symlink(elsewhere.path(), root / "dirlink");
  fs::create_symlink(elsewhere / "linked.json", root / "filelink.json");

  auto found = scan();
  // Four sessions: top, filelink, deep and .secret; none come from the refused, misnamed or
  // linked-through files.
  ASSERT_EQ(found.size(), 4u);
  // Either root file may come first, depending on the listing.
  EXPECT_TRUE(found[0] == "top" || found[0] == "filelink");
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (V{".secret", "deep", "filelink", "top"}));
  // Root files first, then sub-folders' files.
  auto pos = [&](const std::string& id) { return std::find(found.begin(), found.end(), id) - found.begin(); };
  // Search order puts every root file ahead of anything in a sub-folder.
  EXPECT_LT(pos("top"), pos("deep"));
  EXPECT_LT(pos("filelink"), pos("deep"));
}

TEST_F(GenericDir, SizeLimitIsInclusive) {
  // Pads a chat document with 'p' bytes to exactly size bytes; the 2 covers the closing quote and
  // brace.
  auto sized = [](size_t size) {
    std::string head = R"({"messages": [{"role": "user", "content": "hi"}], "pad": ")";
    std::string doc = head + std::string(size - head.size() - 2, 'p') + "\"}";
    EXPECT_EQ(doc.size(), size);
    return doc;
  };
  write_file(root / "exact.json", sized(kMaxGenericJsonBytes));
  write_file(root / "over.json", sized(kMaxGenericJsonBytes + 1));
  // Only the file at the limit is read; the one a byte over is skipped.
  EXPECT_EQ(scan(), std::vector<std::string>{"exact"});
}

TEST_F(GenericDir, DatabasesAfterFilesWithTheKeyFilter) {
  using V = std::vector<std::string>;
  write_file(root / "zz.json", kChat);
  const std::string chat = R"({"messages": [{"role": "user", "content": "hi"}]})";
  // Of ws1's seven rows only three give sessions: unrelated.key has no key word, and the broken
  // JSON, invalid UTF-8 and byte-order-mark values are skipped.
  write_state_db(root / "ws1" / "state.vscdb", {{"ChatHistory", chat},
                                                {"unrelated.key", chat},                    // no key word: not walked
                                                {"container.detail", R"([)" + chat + "]"},  // "ai" inside a word passes
                                                {"memento/broken-chat", "{not json"},       // skipped
                                                {"aiBadBytes", "\"\xff\xfe\""},             // not UTF-8: skipped
                                                {"aiBom", "\xEF\xBB\xBF" + chat},           // skipped
                                                {"chat.withid", R"({"sessionId": 7, "history": [{"text": "t"}]})"}});
  // ws2 stores its value as text; item_table_rows takes text and blob values alike.
  write_state_db(root / "ws2" / "state.vscdb", {{"aichat", chat}}, /*as_text=*/true);
  // ws3 is not a database, so it is reported rather than thrown and gives no session.
  write_file(root / "ws3" / "state.vscdb", "this is not a database, only text of some length");

  auto found = scan();
  // zz from the JSON file, three rows from ws1 and one from ws2.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], "zz");
  std::vector<std::string> rest(found.begin() + 1, found.end());
  // Databases in search order; the order of ws1 and ws2 depends on the listing.
  V ws1{"ws1:ChatHistory", "ws1:container.detail", "7"};
  if (rest[0] == "ws2:aichat") {
    EXPECT_EQ(V(rest.begin() + 1, rest.end()), ws1);
  } else {
    EXPECT_EQ(V(rest.begin(), rest.begin() + 3), ws1);
    EXPECT_EQ(rest[3], "ws2:aichat");
  }
  // The snapshots of all three databases, the unreadable one included, are gone from scratch.
  EXPECT_EQ(quorvel::testing::count_files(scratch.path()), 0u);
}

TEST_F(GenericDir, DamagedDatabaseFailsTheCallAndLeavesNoSnapshot) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 400; ++i) {
    rows.emplace_back("chat." + std::to_string(i), R"({"messages": [{"text": ")" + std::string(500, 'x') + "\"}]}");
  }
  write_state_db(root / "ws" / "state.vscdb", rows);
  quorvel::testing::damage_tail(root / "ws" / "state.vscdb", 0.6);
  // The damaged database must fail while its rows are read, throwing SqliteError out of the whole
  // call, with no snapshot left in scratch.
  EXPECT_THROW(parse_generic_dir(root.path(), "src", "ed"), SqliteError);
  EXPECT_EQ(quorvel::testing::count_files(scratch.path()), 0u);
}

TEST_F(GenericDir, ItemTableRowsStreamsAndSkips) {
  const fs::path db_path = root / "state.vscdb";
  // Row "d" has an empty value, which is skipped before parsing.
  write_state_db(db_path, {{"a", "1"}, {"b", "null"}, {"c", "{\"x\": [1, 2]}"}, {"d", ""}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // Rows item_table_rows must skip: a NULL value, a numeric value, and a key stored as bytes
  // rather than text; "t" is the one usable row added.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO ItemTable VALUES ('null', NULL), ('num', 5), "
                         "(x'6869', '[]'), ('t', '\"text\"')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<std::string> seen;
  item_table_rows(db, [&](std::string_view key, json::Element value) {
    std::string line(key);
    line += '=';
    json::append_one_line(line, value);
    seen.push_back(line);
  });
  // Rows keep the table's order; only rows with text keys and non-empty text or blob JSON values
  // remain.
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=null", "c={\"x\": [1, 2]}", "t=\"text\""}));

  // With a key filter: the same rows, less those of unwanted keys.
  seen.clear();
  item_table_rows(
      db,
      [&](std::string_view key, json::Element value) {
        std::string line(key);
        line += '=';
        json::append_one_line(line, value);
        seen.push_back(line);
      },
      [](std::string_view key) { return key == "c" || key == "t" || key == "num"; });
  EXPECT_EQ(seen, (std::vector<std::string>{"c={\"x\": [1, 2]}", "t=\"text\""}));

  // With ItemTable gone the prepare fails, and no rows come back, without an error.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE ItemTable", nullptr, nullptr, nullptr), SQLITE_OK);
  size_t rows = 0;
  item_table_rows(db, [&](std::string_view, json::Element) { ++rows; });
  EXPECT_EQ(rows, 0u);
  sqlite3_close(db);
}

}  // namespace
}  // namespace quorvel::sources
