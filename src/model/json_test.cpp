#include "model/json.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::json {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::write_file;

TEST(JsonReader, RefusesWhatIsNotPlainJson) {
  Reader r;
  EXPECT_FALSE(r.parse("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(r.parse("{\"a\": \"\xff\"}"));
  EXPECT_FALSE(r.parse(""));
  EXPECT_FALSE(r.parse("{\"a\": 1"));
  EXPECT_FALSE(r.parse("[12345678901234567890123, oops]"));
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_FALSE(r.parse(deep));  // deeper than the limit: unreadable, not a crash
  EXPECT_TRUE(r.parse("{\"a\": [1, 2.5, null, true]}"));
}

// UTF-16 writers leave a lone surrogate where they cut a string inside a
// character; only that escape is lost.
TEST(JsonReader, LoneSurrogateReadsAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"(["cut \ud83d"])", "cut " + fffd},
      {R"(["\ud83dx"])", fffd + "x"},
      {R"(["\ude00 low alone"])", fffd + " low alone"},
      {R"(["\ud83d\u0041"])", fffd + "A"},
      {R"(["\ud83d\ud83d\ude00"])", fffd + "\xF0\x9F\x98\x80"},
      {R"(["\\ud83d \ud83d"])", "\\ud83d " + fffd},             // an escaped backslash, then a real escape
      {R"(["\ud83d", 123456789012345678901234567890])", fffd},  // both repairs in one document
  };
  Reader r;
  for (const auto& c : cases) {
    auto doc = r.parse(c.json);
    ASSERT_TRUE(doc) << c.json;
    EXPECT_EQ(text(array_of(*doc).at(0).value()), c.text) << c.json;
  }
  auto keyed = r.parse(R"({"k\udc00": 1, "ok": "\ud83d\ude00"})");
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(get(*keyed, "k" + fffd));
  // Other broken escapes are still refused.
  EXPECT_FALSE(r.parse(R"(["\ud83d", "\q"])"));
  EXPECT_FALSE(r.parse(R"(["\u12"])"));
}

TEST(JsonReader, KeepsIntegersBeyondSixtyFourBits) {
  Reader r;
  auto doc = r.parse(R"({"id": 123456789012345678901234567890, "neg": -99999999999999999999, "big": 1e400,
                         "s": "12345678901234567890123 \"x\"", "n": 5})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(text_form(get(*doc, "id")), "123456789012345678901234567890");
  EXPECT_EQ(text_form(get(*doc, "neg")), "-99999999999999999999");
  EXPECT_TRUE(is_number(*get(*doc, "id")));
  EXPECT_FALSE(is_text(*get(*doc, "id")));
  EXPECT_TRUE(is_integer(*get(*doc, "id")));
  EXPECT_EQ(text_form(get(*doc, "big")), "inf");
  EXPECT_EQ(text(get(*doc, "s")), "12345678901234567890123 \"x\"");
  EXPECT_DOUBLE_EQ(*number(get(*doc, "id")), 1.2345678901234568e29);
  EXPECT_EQ(text_form(get(*doc, "n")), "5");
}

TEST(JsonReader, TextThatBeginsLikeAWideNumberStaysText) {
  // The reader keeps wide numbers as strings behind an internal prefix; a
  // document's own string with that prefix was once taken for one, and its
  // one-line JSON came out unquoted and unreadable, or (a "-0" behind it)
  // unquoted and read back as another number.
  Reader r;
  auto doc = r.parse(R"(["\u0000\u001bqv#{x", "\u0000\u001bqv#1-2", "\u0000\u001bqv#", "\u0000\u001bqv#-0"])");
  ASSERT_TRUE(doc);
  for (Element e : array_of(*doc)) {
    EXPECT_TRUE(is_text(e));
    EXPECT_FALSE(is_number(e));
  }
  std::string line;
  append_one_line(line, *doc);
  EXPECT_EQ(line, R"(["\u0000\u001bqv#{x", "\u0000\u001bqv#1-2", "\u0000\u001bqv#", "\u0000\u001bqv#-0"])");
  EXPECT_TRUE(Reader().parse(line));
}

TEST(JsonValues, EmptinessAndFirstNonEmpty) {
  Reader r;
  auto doc = r.parse(R"({"null": null, "f": false, "z": 0, "zd": 0.0, "s": "", "a": [], "o": {},
                         "t": true, "one": 1, "sp": " ", "arr": [0]})");
  ASSERT_TRUE(doc);
  for (auto k : {"null", "f", "z", "zd", "s", "a", "o", "missing"}) EXPECT_TRUE(is_empty(get(*doc, k))) << k;
  for (auto k : {"t", "one", "sp", "arr"}) EXPECT_FALSE(is_empty(get(*doc, k))) << k;

  EXPECT_EQ(text_form(first_non_empty(*doc, {"s", "sp"})), " ");
  // All empty: the last member as stored, or nothing when it is absent.
  auto last = first_non_empty(*doc, {"s", "z"});
  ASSERT_TRUE(last);
  EXPECT_EQ(text_form(last), "0");
  EXPECT_FALSE(first_non_empty(*doc, {"s", "missing"}));
}

TEST(JsonValues, RepeatedKeyReadsAsItsLastValue) {
  Reader r;
  auto doc = r.parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(text_form(get(*doc, "a")), "3");
}

TEST(JsonValues, TextForm) {
  Reader r;
  auto doc = r.parse(R"({"t": true, "f": false, "d": 1.5, "i": 3.0, "e": 1e20, "neg": -7,
                         "o": {"k": ["é", "a\nb", null]}, "n": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(text_form(get(*doc, "t")), "True");
  EXPECT_EQ(text_form(get(*doc, "f")), "False");
  EXPECT_EQ(text_form(get(*doc, "d")), "1.5");
  EXPECT_EQ(text_form(get(*doc, "i")), "3.0");
  EXPECT_EQ(text_form(get(*doc, "e")), "1e+20");
  EXPECT_EQ(text_form(get(*doc, "neg")), "-7");
  EXPECT_EQ(text_form(get(*doc, "o")), "{\"k\": [\"é\", \"a\\nb\", null]}");
  EXPECT_EQ(text_form(get(*doc, "n")), std::nullopt);
  EXPECT_EQ(text_form(get(*doc, "missing")), std::nullopt);
}

TEST(JsonValues, QuotingEscapesOnlyWhatJsonNeeds) {
  std::string out;
  append_quoted(out, std::string("q\"b\\n\nr\rt\tb\bf\f\x01\x1f\x7f日本", 23));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f\\u007f日本\"");
  // C1 controls are escaped too; other characters of that block are not.
  out.clear();
  append_quoted(out, "\xc2\x80\xc2\x9b[1m \xc2\xa0©\xc2");
  EXPECT_EQ(out, "\"\\u0080\\u009b[1m \xc2\xa0©\xc2\"");
}

TEST(JsonValues, QuotingFindsEscapesAtEveryPlaceInLongText) {
  // Text is passed over in blocks of eight bytes: a character to escape must
  // be found wherever it stands in a block, and next to bytes above 0x7f.
  struct Special {
    std::string_view text;
    std::string_view escaped;
  };
  const Special specials[] = {{"\"", "\\\""},          {"\\", "\\\\"},         {"\n", "\\n"},
                              {"\x01", "\\u0001"},     {"\x1f", "\\u001f"},    {"\x7f", "\\u007f"},
                              {"\xc2\x9b", "\\u009b"}, {"\xc2\x85", "\\u0085"}};
  for (const Special& special : specials) {
    for (size_t at = 0; at < 20; ++at) {
      const std::string tail = "é ~©";
      std::string text = std::string(at, 'a') + std::string(special.text) + std::string(20 - at, 'a') + tail;
      std::string want =
          "\"" + std::string(at, 'a') + std::string(special.escaped) + std::string(20 - at, 'a') + tail + "\"";
      std::string out;
      append_quoted(out, text);
      EXPECT_EQ(out, want) << "escape at " << at;
    }
  }
}

TEST(JsonReader, FilesAndSizeLimit) {
  TempDir dir;
  write_file(dir / "a.json", "{\"x\": 1}");
  Reader r;
  EXPECT_TRUE(r.parse_file(dir / "a.json"));
  EXPECT_TRUE(r.parse_file(dir / "a.json", 8));
  EXPECT_FALSE(r.parse_file(dir / "a.json", 7));
  EXPECT_FALSE(r.parse_file(dir / "missing.json"));
  EXPECT_FALSE(r.parse_file(dir.path()));  // a folder is not a file

  write_file(dir / "l.jsonl", "{\"a\": 1}\n{\"a\": 2}\n");
  auto buf = r.load(dir / "l.jsonl");
  ASSERT_TRUE(buf);
  auto second = r.parse_padded(buf->substr(9, 8));
  ASSERT_TRUE(second);
  EXPECT_EQ(text_form(get(*second, "a")), "2");
}

}  // namespace
}  // namespace quorvel::json
