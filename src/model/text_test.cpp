#include "model/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {
namespace {

TEST(Trim, RemovesExactlyTheWhiteSpaceSet) {
  // Every member of the set, at both ends.
  const std::string all =
      "\t\n\v\f\r\x1c\x1d\x1e\x1f \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
      "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
  EXPECT_EQ(trim(all + "a b" + all), "a b");
  EXPECT_EQ(trim(all), "");
  // Close neighbours that are not white space: zero-width space U+200B,
  // U+FEFF, U+180E, NUL, and a non-breaking character U+2060.
  for (const std::string& edge :
       std::vector<std::string>{"\xe2\x80\x8b", "\xef\xbb\xbf", "\xe1\xa0\x8e", std::string(1, '\0'), "\xe2\x81\xa0"}) {
    EXPECT_EQ(trim(" " + edge + "x" + edge + " "), edge + "x" + edge);
  }
  // Malformed bytes are kept and never read past.
  EXPECT_EQ(trim(" \xe2\x80 "), "\xe2\x80");
  EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");
  EXPECT_TRUE(is_trim_space(0x3000));
  EXPECT_FALSE(is_trim_space(0x200B));
}

TEST(VisibleControls, ShowsEveryControlCharacterAsAPicture) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      // What a transcript carried: bold on and off around a model name.
      {"Set model to \x1b[1mSonnet 5\x1b[22m", "Set model to ␛[1mSonnet 5␛[22m"},
      // Clipboard write (OSC 52), a hyperlink (OSC 8), a title change.
      {"\x1b]52;c;cHduZWQ=\x07", "␛]52;c;cHduZWQ=␇"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "␛]8;;http://x␛\\link␛]8;;␛\\"},
      {"\x1b]0;title\x07", "␛]0;title␇"},
      {std::string("a\0b", 3), "a␀b"},
      {"\x01\x1f\x7f", "␁␟␡"},
      // Tab and line feed stay; a carriage return before a line feed belongs
      // to the line ending, a lone one would hide the text before it.
      {"a\tb\nc\r\nd\re\r", "a\tb\nc\nd␍e␍"},
      // C1 controls in their 7-bit form; the rest of U+0080-U+00FF stays.
      {"\xc2\x9b"
       "2J \xc2\x9d"
       "0;t\xc2\x9c \xc2\x80\xc2\x9f",
       "␛[2J ␛]0;t␛\\ ␛@␛_"},
      {"\xc2\xa0é©日本🙂", "\xc2\xa0é©日本🙂"},
      // Bytes that are not UTF-8 (a lone C1 byte among them) become U+FFFD.
      {"a\x9b"
       "b\xc2",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(visible_controls(r.in), r.want) << r.in;
  // Long plain runs are passed over eight bytes at a time: a control at any
  // place within or after such a run is still shown.
  for (const Row& r : {Row{"\x1b", "␛"}, Row{"\x7f", "␡"}, Row{"\x1f", "␟"}, Row{"\r", "␍"}, Row{"\xc2\x9b", "␛["},
                       Row{"\xff", "\xef\xbf\xbd"}, Row{"\n", "\n"}}) {
    for (size_t at = 0; at < 20; ++at) {
      const std::string before(at, 'a'), after(19, '~');
      EXPECT_EQ(visible_controls(before + r.in + after), before + r.want + after) << at << " " << r.want;
    }
  }
}

TEST(WithoutColourCodes, RemovesOnlyColourCodes) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"Set model to \x1b[1mSonnet 5\x1b[22m and saved", "Set model to Sonnet 5 and saved"},
      {"\x1b[38;2;255;0;0mred\x1b[0m \x1b[38:5:1mx\x1b[m", "red x"},
      // Other sequences are no colour: cursor moves, a title, a cut-off code.
      {"a\x1b[2Kb\x1b]0;title\x07c", "a\x1b[2Kb\x1b]0;title\x07c"},
      {"end \x1b[1", "end \x1b[1"},
      {"\x1b\x1b[1mx", "\x1bx"},
      {"no codes", "no codes"},
  };
  for (const Row& r : rows) EXPECT_EQ(without_colour_codes(r.in), r.want) << r.in;
}

TEST(HasControlChars, FindsC0DelAndC1Only) {
  for (std::string_view s : {std::string_view("a\0.png", 6), std::string_view("\x1b"), std::string_view("a\x7f"),
                             std::string_view("\xc2\x85"), std::string_view("x\n")}) {
    EXPECT_TRUE(has_control_chars(s)) << s;
  }
  for (std::string_view s : {"~/pics/shot.png", "C:\\Users\\é\\日本.png", "\xc2\xa0", "\xc2", ""}) {
    EXPECT_FALSE(has_control_chars(s)) << s;
  }
}

class ExtractText : public ::testing::Test {
 protected:
  std::string of(std::string_view doc) {
    auto v = reader.parse(doc);
    EXPECT_TRUE(v) << doc;
    return extract_text(v);
  }
  json::Reader reader;
};

TEST_F(ExtractText, Shapes) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"("  spaced  ")", "  spaced  "},                           // text unchanged, not trimmed
      {R"(["  spaced  "])", "spaced"},                             // arrays trim the join
      {R"({"text": "", "content": "hi"})", "hi"},                  // empty member passed over
      {R"({"text": "   "})", "   "},                               // white space counts as text here
      {R"({"text": 5, "parts": [{"text": "x"}]})", "x"},           // number gives no text
      {R"({"parts": ["a", "", "b"]})", "a\n\nb"},                  // parts keep empty lines
      {R"(["a", "", "b"])", "a\nb"},                               // arrays drop them
      {R"({"parts": ["", " "]})", ""},                             // parts result trimmed, may be empty
      {R"({"parts": "not an array", "x": "y"})", ""},              //
      {R"({"body": "b", "value": {"message": "m"}})", "m"},        // key order, nested
      {R"({"text": null, "value": "v"})", "v"},                    //
      {R"({"content": [{"type": "x"}, {"text": "t"}, 3]})", "t"},  //
      {R"([{"a": 1}, 2, true, null])", ""},                        //
      {"12", ""},                                                  //
      {"true", ""},                                                //
      {"null", ""},                                                //
      {R"({"other": "x"})", ""},                                   //
      {R"({"text": 123456789012345678901234567890})", ""},         // a wide number is not text
      {R"({"text": {"parts": ["p"]}, "content": "c"})", "p"},      //
  };
  for (const Case& c : cases) EXPECT_EQ(of(c.doc), c.want) << c.doc;
  EXPECT_EQ(extract_text(std::nullopt), "");
}

TEST_F(ExtractText, DeepNestingWithinTheReaderLimit) {
  std::string doc;
  for (int i = 0; i < 500; ++i) doc += R"({"content": [)";
  doc += R"("deep")";
  for (int i = 0; i < 500; ++i) doc += "]}";
  auto v = reader.parse(doc);
  ASSERT_TRUE(v);
  EXPECT_EQ(extract_text(v), "deep");
}

TEST(ToIso, Numbers) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1.5, "1970-01-01T00:00:01.500000+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},
      {-1.5, "1969-12-31T23:59:58.500000+00:00"},
      {1e12 + 1, "2001-09-09T01:46:40.001000+00:00"},  // above the threshold: milliseconds
      {1700000000123.4565, "2023-11-14T22:13:20.123456+00:00"},
      {1.5e-6, "1970-01-01T00:00:00.000002+00:00"},  // ties go to even
      {2.5e-6, "1970-01-01T00:00:00.000002+00:00"},
      {5e-7, "1970-01-01T00:00:00+00:00"},
      {-5e-7, "1970-01-01T00:00:00+00:00"},
      {1.0000005, "1970-01-01T00:00:01.000001+00:00"},
      {0.9999996, "1970-01-01T00:00:01+00:00"},  // rounding carries into the seconds
      {951782400, "2000-02-29T00:00:00+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {-62135596800, "0001-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::to_iso_number(c.value), c.want) << c.value;

  for (double out : {1e12, 1e20, -1e20, 253402300799.9999996, 253402300800.0, -62135596800.5,
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(detail::to_iso_number(out), std::nullopt) << out;
  }
}

TEST(ToIso, StoredValues) {
  json::Reader r;
  auto doc = r.parse(R"({"t": true, "f": false, "s": "1700000000", "e": "", "n": null, "a": [1], "o": {},
                         "ms": 1000000000001, "big": 1e400, "wide": 123456789012345678901234567890,
                         "neg": -2})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_iso(json::get(*doc, "t")), "1970-01-01T00:00:01+00:00");
  EXPECT_EQ(to_iso(json::get(*doc, "f")), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(to_iso(json::get(*doc, "s")), "1700000000");  // text is never read as a number
  EXPECT_EQ(to_iso(json::get(*doc, "e")), "");
  EXPECT_EQ(to_iso(json::get(*doc, "ms")), "2001-09-09T01:46:40.001000+00:00");
  EXPECT_EQ(to_iso(json::get(*doc, "neg")), "1969-12-31T23:59:58+00:00");
  for (auto k : {"n", "a", "o", "big", "wide", "missing"}) EXPECT_EQ(to_iso(json::get(*doc, k)), std::nullopt) << k;
}

TEST(ToIsoDigits, EpochCountsInTextConvertLikeNumbers) {
  json::Reader r;
  auto doc = r.parse(R"({"ms": "1714557600000", "s": "1700000000", "num": 1714557600000, "iso": "2024-05-01T10:00:00Z",
                         "day": "20240501", "long": "17145576000001", "signed": "-1700000000", "mixed": "17000000x0",
                         "e": "", "n": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_iso_digits(json::get(*doc, "ms")), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(to_iso_digits(json::get(*doc, "s")), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(to_iso_digits(json::get(*doc, "num")), "2024-05-01T10:00:00+00:00");
  // Anything but a plain run of ten to thirteen digits stays the text it was.
  for (auto k : {"iso", "day", "long", "signed", "mixed", "e"}) {
    EXPECT_EQ(to_iso_digits(json::get(*doc, k)), json::text(json::get(*doc, k))) << k;
  }
  EXPECT_EQ(to_iso_digits(json::get(*doc, "n")), std::nullopt);
}

// Well-formed sequences of every length, then ill-formed parts: each is
// one unit as long as the bytes that could still have completed it.
TEST(DecodeUtf8, CodePointsAndIllFormedParts) {
  const struct {
    std::string_view bytes;
    char32_t cp;
    size_t len;
  } cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"\x80", kNotUtf8, 1},              // a continuation byte alone
      {"\xc0\x80", kNotUtf8, 1},          // overlong lead
      {"\xe0\x80\x80", kNotUtf8, 1},      // overlong three-byte form
      {"\xed\xa0\x80", kNotUtf8, 1},      // a surrogate
      {"\xf4\x90\x80\x80", kNotUtf8, 1},  // beyond U+10FFFF
      {"\xf5\x80", kNotUtf8, 1},
      {"\xe2\x82x", kNotUtf8, 2},  // cut short: lead and the byte that fitted
      {"\xf0\x9f\x98", kNotUtf8, 3},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.cp, c.cp) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(got.len, c.len) << ::testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(char_count("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(first_chars("a\xc3\xa9z", 2), "a\xc3\xa9");
  EXPECT_EQ(ascii_lower("\xc3\x89"
                        "Ab"),
            "\xc3\x89"
            "ab");
}

TEST(Lower, FullUnicodeLowerCase) {
  EXPECT_EQ(lower("ChatHistory"), "chathistory");
  EXPECT_EQ(lower("\xc3\x84\xce\xa9"), "\xc3\xa4\xcf\x89");  // Ä Ω
  EXPECT_EQ(lower("A\xc4\xb0X"), "ai\xcc\x87x");             // İ keeps its dot as a combining mark
  EXPECT_EQ(lower("\xff"
                  "A"),
            "\xff"
            "a");
}

TEST(Lower, UnicodeCaseMapping) {
  EXPECT_EQ(lower("Cursor"), "cursor");
  EXPECT_EQ(lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(lower("A\xFFZ"), "a\xFFz");
}

TEST(Counts, ThousandsAndSingular) {
  const std::pair<unsigned long long, std::string_view> cases[] = {
      {0, "0 sessions"},
      {1, "1 session"},
      {2, "2 sessions"},
      {999, "999 sessions"},
      {1000, "1,000 sessions"},
      {30001, "30,001 sessions"},
      {1234567, "1,234,567 sessions"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(count_text(n, "session"), text) << n;
}

}  // namespace
}  // namespace quorvel
