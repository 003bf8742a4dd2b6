/*
 * Tests the import pipeline piece by piece: sessions_from_import on parsed values,
 * decode_replacing on raw bytes, import_text on fences and blanks, json_error's messages and
 * positions, and load_import on real files. A local helper parses text with json::Reader and fails
 * the test when the text is not JSON. The LoadImport fixture points HOME at a temporary folder, so
 * "~/" paths resolve inside it.
 */
#include "cli/import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "model/text.h"
#include "support/test_support.h"

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Returns no sessions when parsing fails, so the calling test fails on its own assertions as well.
std::vector<Session> import(std::string_view text) {
  json::Reader reader;
  auto value = reader.parse(text);
  EXPECT_TRUE(value) << text;
  if (!value) return {};
  return sessions_from_import(*value);
}

// Covers which entries are dropped and which fallbacks fill the fields: a missing role becomes
// "user", an empty session_id gives way to id, and an empty source counts as absent.
TEST(SessionsFromImport, SchemaAndFallbacks) {
  auto sessions = import(R"([
    {"title": "no turns", "turns": []},
    {"turns": [{"content": "hi"}, {"role": "assistant", "content": "  \n\t"},
               {"role": "assistant", "content": ["Hello", "", null, "world"], "timestamp": "2024-03-05"}]},
    {"session_id": "", "id": "abc", "source": "ChatGPT", "title": "", "created": "2024-01-01",
     "workspace": "proj", "turns": [{"role": "user", "content": "x"}]},
    {"session_id": 42, "turns": [{"content": "y"}]},
    {"source": "", "turns": [{"content": "z"}]},
    "not an object", 7, null
  ])");
  // Of the eight entries, the one with no turns and the three that are not objects are dropped,
  // leaving four.
  ASSERT_EQ(sessions.size(), 4u);

  // This is the second entry, numbered "imported-1" because it is the first one accepted.
  const Session& a = sessions[0];
  EXPECT_EQ(a.session_id, "imported-1");
  EXPECT_EQ(a.source, "imported");
  EXPECT_EQ(a.editor, "imported");
  EXPECT_FALSE(a.title);
  EXPECT_FALSE(a.created);
  EXPECT_FALSE(a.workspace);
  EXPECT_FALSE(a.workspace_hash);
  // Three turns were given; the one whose content is only white space is dropped.
  ASSERT_EQ(a.turns.size(), 2u);
  EXPECT_EQ(a.turns[0].role, "user");
  EXPECT_EQ(a.turns[0].content, "hi");
  EXPECT_FALSE(a.turns[0].timestamp);
  EXPECT_EQ(a.turns[1].role, "assistant");
  // Array content joins its non-empty strings with a newline, skipping "" and null.
  EXPECT_EQ(a.turns[1].content, "Hello\nworld");
  EXPECT_EQ(a.turns[1].timestamp, "2024-03-05");
  EXPECT_FALSE(a.turns[1].model);

  const Session& b = sessions[1];
  EXPECT_EQ(b.session_id, "abc");
  EXPECT_EQ(b.source, "ChatGPT");
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(b.created, "2024-01-01");
  EXPECT_EQ(b.workspace, "proj");

  // A numeric session_id is kept in its text form.
  EXPECT_EQ(sessions[2].session_id, "42");
  // The fallback number counts accepted sessions only.
  EXPECT_EQ(sessions[3].session_id, "imported-4");
  EXPECT_EQ(sessions[3].source, "imported");
}

// A lone object counts as one session; strings, numbers, an empty array, and turns given as an
// object rather than an array give none.
TEST(SessionsFromImport, TopLevelShapes) {
  EXPECT_EQ(import(R"({"turns": [{"content": "one"}]})").size(), 1u);
  EXPECT_TRUE(import(R"("text")").empty());
  EXPECT_TRUE(import("42").empty());
  EXPECT_TRUE(import("[]").empty());
  EXPECT_TRUE(import(R"({"turns": {"content": "x"}})").empty());
  // Nothing is de-duplicated.
  auto twice = import(R"([{"id": "s", "turns": [{"content": "x"}]}, {"id": "s", "turns": [{"content": "x"}]}])");
  EXPECT_EQ(twice.size(), 2u);
}

// Content that is a number, object, boolean or missing drops the turn, as does an array with only
// blanks (space, no-break space) or nothing in it. Inside an array, false and 0 leave nothing,
// true becomes "True", and objects and arrays take their JSON form with ", " and ": " separators.
TEST(SessionsFromImport, ContentShapes) {
  auto sessions = import(R"([{"turns": [
    {"content": 5}, {"content": {"text": "x"}}, {"content": true}, {"role": "user"},
    {"content": [" ", "\u00a0"]}, {"content": []},
    {"content": ["a", 7, true, 1.5, false, 0, {"k": "v"}, ["b"]]},
    {"content": " kept as is "}
  ]}])");
  ASSERT_EQ(sessions.size(), 1u);
  // Only two of the eight turns survive; plain string content is kept untrimmed.
  ASSERT_EQ(sessions[0].turns.size(), 2u);
  EXPECT_EQ(sessions[0].turns[0].content, "a\n7\nTrue\n1.5\n{\"k\": \"v\"}\n[\"b\"]");
  EXPECT_EQ(sessions[0].turns[1].content, " kept as is ");
}

// Every text field accepts any JSON value and stores its text form: true as "True", numbers as
// their digits, arrays as JSON.
TEST(SessionsFromImport, NonTextValuesGetTheTextForm) {
  auto sessions = import(R"({"source": 12, "id": true, "title": 3, "created": 1709632800, "workspace": ["w"],
                             "turns": [{"role": null, "content": "x", "timestamp": null},
                                       {"role": 1, "content": "y", "timestamp": 1709632800}]})");
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  EXPECT_EQ(s.source, "12");
  EXPECT_EQ(s.session_id, "True");
  EXPECT_EQ(s.title, "3");
  EXPECT_EQ(s.created, "1709632800");
  EXPECT_EQ(s.workspace, "[\"w\"]");
  EXPECT_EQ(s.turns[0].role, "");  // present but null: no invented role
  // A null timestamp is stored as absent, not as an empty string.
  EXPECT_FALSE(s.turns[0].timestamp);
  EXPECT_EQ(s.turns[1].role, "1");
  EXPECT_EQ(s.turns[1].timestamp, "1709632800");
}

// A cut-short but valid prefix becomes one replacement. A byte that can never continue the
// sequence (surrogate range, overlong form, above U+10FFFF, lead F5) is replaced alone, and each
// continuation byte after it is replaced separately.
TEST(DecodeReplacing, OneReplacementPerMaximalInvalidPart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},  // cut short at the end
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // valid prefix of three bytes: one
      {"\xF0\x9F\x98", fffd},                           // valid prefix of four bytes: one
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate: lead alone, then two strays
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF5\x80", fffd + fffd},
      {"\x80\x80", fffd + fffd},
      {"\xE2\x82\xC3\xA9", fffd + "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_replacing(in), out) << in;
}

// Trimming covers Unicode white space such as the no-break and ideographic spaces. A fence drops
// its whole first line and everything from the last fence mark on. Inside a fence, leading
// indentation stays while the blanks before the closing mark go.
TEST(ImportText, TrimAndFences) {
  const std::pair<std::string, std::string> cases[] = {
      {"  [1]\n\n", "[1]"},
      {"```json\n[1]\n```", "[1]"},
      {"\r\n```json\r\n[1]\r\n```\r\n", "[1]"},
      {"```\n  [1]  \n```", "  [1]"},
      {"```", ""},
      {"```json", ""},
      {"```json\n[1]", "[1]"},             // no closing fence: only the first line goes
      {"```\n[1]\n```\n```", "[1]\n```"},  // cut at the last fence mark
      {"[1]\n```", "[1]\n```"},            // no opening fence: left alone
      {"\xC2\xA0[1]\xE3\x80\x80", "[1]"},
      {"\xEF\xBB\xBF[1]", "\xEF\xBB\xBF[1]"},  // a byte-order mark is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(import_text(in), out) << in;
}

TEST(JsonError, NamesWhatWasExpectedAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"[\n  1,\n  2\n  3]", "Expecting ',' delimiter: line 4 column 3 (char 13)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{\"a\":1", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
      {"{\"a\" : 1, \"b\"  :  }", "Expecting value: line 1 column 19 (char 18)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"a\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
      {"\"a\\x\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud800\\u12x4\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      // A lone surrogate is no error; the one after it is.
      {"[\"\\ud83d\", x]", "Expecting value: line 1 column 12 (char 11)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"{\"a\":1}\n\n]", "Extra data: line 3 column 1 (char 9)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"NaN", "Expecting value: line 1 column 1 (char 0)"},
      {"[\"\xC3\xA9\xC3\xA9\", x]", "Expecting value: line 1 column 8 (char 7)"},  // characters, not bytes
      {"\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_error(in), out) << in;
  // Valid documents, including lone surrogate escapes in either order, give no error.
  for (std::string ok : {"[]", " {\"a\": [1, -2.5e3, true, false, null, \"\\ud83d\\ude00\\n\"]} ", "0", "\"\"",
                         "\"\\ud800\"", "\"\\udc00\\ud800\""})
    EXPECT_EQ(json_error(ok), std::nullopt) << ok;
}

// Finds the reader's depth limit by adding one level of brackets at a time until parsing fails,
// capped at 5000. json_error must accept exactly that depth and report "Nesting too deep" one
// level beyond it.
TEST(JsonError, AgreesWithTheReaderOnNesting) {
  json::Reader reader;
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  size_t limit = 1;
  while (limit < 5000 && reader.parse(nested(limit + 1))) ++limit;
  EXPECT_EQ(json_error(nested(limit)), std::nullopt);
  auto err = json_error(nested(limit + 1));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("Nesting too deep: line 1 column ")) << *err;
  EXPECT_FALSE(reader.parse(nested(limit + 1)));
}

// tmp is declared before home, so the folder exists when HOME is set to it.
class LoadImport : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
};

// The file holds a Latin-1 é (E9) and a stray FF inside a CRLF fence. Both bytes become U+FFFD,
// and the fence is still unwrapped.
TEST_F(LoadImport, ReadsFencedFileWithInvalidBytes) {
  write_file(tmp / "chat.json",
             "```json\r\n[{\"title\": \"caf\xE9\", \"turns\": [{\"content\": \"a\xFF"
             "b\"}]}]\r\n```\r\n");
  ImportLoad got = load_import("~/chat.json");
  ASSERT_EQ(got.status, ImportLoad::Status::Ok) << got.error;
  // The stored path has "~" expanded through the fixture's HOME.
  EXPECT_EQ(got.path, tmp / "chat.json");
  ASSERT_EQ(got.sessions.size(), 1u);
  EXPECT_EQ(got.sessions[0].title, "caf\xEF\xBF\xBD");
  EXPECT_EQ(got.sessions[0].turns[0].content,
            "a\xEF\xBF\xBD"
            "b");

  // A lone surrogate escape is one more U+FFFD, not a refusal.
  write_file(tmp / "cut.json", R"([{"turns": [{"content": "cut \ud83d"}]}])");
  ImportLoad cut = load_import("~/cut.json");
  ASSERT_EQ(cut.status, ImportLoad::Status::Ok) << cut.error;
  EXPECT_EQ(cut.sessions.at(0).turns.at(0).content, "cut \xEF\xBF\xBD");
}

TEST_F(LoadImport, Failures) {
  // NotFound still fills in the expanded path.
  ImportLoad missing = load_import("~/nope.json");
  EXPECT_EQ(missing.status, ImportLoad::Status::NotFound);
  EXPECT_EQ(missing.path, tmp / "nope.json");

  // An empty file and a fence line alone both leave empty text, so the error is at char 0. A
  // byte-order mark is not stripped, so it is reported.
  const std::pair<const char*, const char*> invalid[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"```json\n", "Expecting value: line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"[{\"turns\": []},]", "Expecting value: line 1 column 16 (char 15)"},
  };
  for (const auto& [bytes, error] : invalid) {
    write_file(tmp / "bad.json", bytes);
    ImportLoad got = load_import((tmp / "bad.json").string());
    EXPECT_EQ(got.status, ImportLoad::Status::InvalidJson) << bytes;
    EXPECT_EQ(got.error, error);
  }

  // A file whose sessions are all turnless is Ok with no sessions, not InvalidJson.
  write_file(tmp / "empty.json", "[{\"turns\": []}]");
  ImportLoad none = load_import((tmp / "empty.json").string());
  EXPECT_EQ(none.status, ImportLoad::Status::Ok);
  EXPECT_TRUE(none.sessions.empty());

  ImportLoad folder = load_import(tmp.path().string());
  EXPECT_EQ(folder.status, ImportLoad::Status::Unreadable);
  // A directory is Unreadable, with the reason before the path as typed.
  EXPECT_EQ(folder.error, "Is a directory: " + tmp.path().string());
}

// Only a regular file is read, and at most kMaxImportBytes of it; the
// reason names what the path really is.
TEST_F(LoadImport, RefusesWhatIsNotARegularFileOfBoundedSize) {
  // Each path here is something other than a regular file of bounded size: a FIFO, a device, a
  // symlink to itself, and a symlink to nothing.
  const fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("loop", tmp / "loop");
  fs::create_symlink("nowhere", tmp / "dangling");
  { std::ofstream huge(tmp / "huge.json"); }
  // kMaxImportBytes + 1 is 536870913 bytes, one over the 512 MiB bound.
  fs::resize_file(tmp / "huge.json", kMaxImportBytes + 1);  // sparse

  const std::pair<fs::path, std::string> unreadable[] = {
      {fifo, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {tmp / "loop", "Too many levels of symbolic links"},
      {tmp / "huge.json", "Larger than 512 MiB"},
  };
  for (const auto& [path, reason] : unreadable) {
    ImportLoad got = load_import(path.string());
    EXPECT_EQ(got.status, ImportLoad::Status::Unreadable) << path;
    // Every refusal reads "<reason>: <path>".
    EXPECT_EQ(got.error, reason + ": " + path.string());
  }
  // A dangling symlink counts as NotFound, unlike the self-loop, which is Unreadable.
  EXPECT_EQ(load_import((tmp / "dangling").string()).status, ImportLoad::Status::NotFound);
}

}  // namespace
}  // namespace quorvel::cli
