/*
 * Checks how the program chooses between full Unicode and ASCII output, and what ASCII output
 * looks like. glyphs_for gets character sets and locale names directly, and drawable is checked
 * string by string and against every entry of kAsciiGlyphs. A panel, a table, a progress line and
 * a section heading are then rendered into a string-backed Console with a fixed width and ASCII
 * glyphs. The rendered text is compared byte for byte or by line width. That Console is never a
 * terminal, so the progress display runs no thread and prints only its final frame, when it is
 * destroyed.
 */
#include "term/glyphs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "term/live.h"
#include "term/ui.h"
#include "term/widgets.h"

namespace quorvel::term {
namespace {

// True when every byte is below 0x80, so no multibyte UTF-8 sequence is left.
bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every line of the output is as wide as the first: the box closes.
void expect_one_width(const std::string& shown) {
  ASSERT_TRUE(ascii_only(shown)) << shown;
  // The first newline's index is the first line's length, and every line, the first included, must
  // match it.
  size_t first = shown.find('\n');
  for (size_t at = 0; at < shown.size();) {
    size_t end = shown.find('\n', at);
    EXPECT_EQ(end - at, first) << shown.substr(at, end - at);
    at = end + 1;
  }
}

// A present codeset decides on its own. The name is parsed only when the codeset is nullopt, so
// "ANSI_X3.4-1968" with "C.UTF-8" gives Ascii.
TEST(Glyphs, CharacterSetOfTheLocale) {
  struct Case {
    std::optional<std::string_view> codeset;
    std::string_view name;
    Glyphs glyphs;
  };
  const Case cases[] = {
      {"UTF-8", "", Glyphs::Unicode},
      {"utf8", "C", Glyphs::Unicode},
      // The character set the C library reports wins over the name.
      {"ANSI_X3.4-1968", "C.UTF-8", Glyphs::Ascii},
      {"ISO-8859-1", "", Glyphs::Ascii},
      // A locale that could not be set (not installed) goes by its name.
      {std::nullopt, "en_US.UTF-8", Glyphs::Unicode},
      {std::nullopt, "de_DE.utf8@euro", Glyphs::Unicode},
      {std::nullopt, "de_DE.ISO-8859-15@euro", Glyphs::Ascii},
      {std::nullopt, "en_US", Glyphs::Ascii},
      {std::nullopt, "POSIX", Glyphs::Ascii},
      {std::nullopt, "", Glyphs::Ascii},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glyphs_for(c.codeset, c.name), c.glyphs) << c.codeset.value_or("(none)") << " " << c.name;
  }
}

TEST(Glyphs, AsciiStandInsAndQuestionMarksAsWideAsTheCharacter) {
  struct Case {
    std::string_view text;
    std::string_view ascii;
  };
  const Case cases[] = {
      {"plain [x] text", "plain [x] text"},
      {"✓ copied", "+ copied"},
      {"⚠ warn: a — b · c…", "! warn: a - b - c..."},
      {"日本語.md", "??????.md"},
      {"🔍 émoji", "?? ?moji"},
      // A combining mark takes no column; bytes that are not UTF-8 take one.
      {"e\xCC\x81t\xFF", "et?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drawable(c.text, Glyphs::Ascii), c.ascii) << c.text;
    EXPECT_EQ(drawable(c.text, Glyphs::Unicode), c.text);
  }
  for (const auto& [glyph, ascii] : kAsciiGlyphs) {
    EXPECT_FALSE(ascii_only(glyph)) << glyph;
    EXPECT_TRUE(!ascii.empty() && ascii_only(ascii)) << glyph;
  }
}

TEST(Glyphs, AsciiPanelKeepsItsBoxAroundWideText) {
  std::string shown;
  Console out(&shown, false, 20, Glyphs::Ascii);
  Panel p;
  p.title = "[bold]Prompt · 日本[/bold]";
  p.line("✓ 日本語 — done…");
  p.text("path/ü/x");
  print(p, out);
  EXPECT_EQ(shown,
            "+- Prompt - ???? --+\n"
            "| + ?????? -       |\n"
            "| done...          |\n"
            "| path/?/x         |\n"
            "+------------------+\n");
  expect_one_width(shown);
}

TEST(Glyphs, AsciiTableAlignsColumnsOfWideCells) {
  std::string shown;
  Console out(&shown, false, 80, Glyphs::Ascii);
  Table t;
  t.title = "[bold]2[/bold] sessions  ·  [bold]3[/bold] turns";
  t.columns = {{"Source", "bold"}, {"Path", ""}, {"N", "", true}};
  t.add_row({"Cline", "~/日本/x…", "2"}).add_row({"Claude → Code", "~/a", "10"});
  print(t, out);
  EXPECT_EQ(shown,
            "       2 sessions  -  3 turns        \n"
            "+================+=============+====+\n"
            "| Source         | Path        |  N |\n"
            "+================+=============+====+\n"
            "| Cline          | ~/\?\?\?\?/x... |  2 |\n"
            "| Claude -> Code | ~/a         | 10 |\n"
            "+----------------+-------------+----+\n");
  // Only the lines after the title are held to the 37-column table width.
  for (size_t at = shown.find('\n') + 1; at < shown.size();) {
    size_t end = shown.find('\n', at);
    EXPECT_EQ(end - at, 37u) << shown.substr(at, end - at);
    at = end + 1;
  }
}

TEST(Glyphs, AsciiProgressLineAndSectionHeading) {
  std::string shown;
  {
    Console out(&shown, false, 60, Glyphs::Ascii);
    // The clock always returns the same time point, so the elapsed time is always 0:00:00.
    Progress p("Writing · 日本", 3, out, [] { return std::chrono::steady_clock::time_point(); });
    p.set_note([] { return std::string("md 2/7 · 30,001/30,001 sessions · 12.3 MB"); });
    p.advance(3);
  }
  ASSERT_TRUE(ascii_only(shown)) << shown;
  // The final, finished frame draws "✓", shown as "+" in ASCII. The filled bar "━" is shown as
  // "=". The description is cut to its 8-column minimum.
  EXPECT_TRUE(shown.starts_with("+ Writi... ==========")) << shown;
  EXPECT_TRUE(shown.ends_with(" 3/3 md 2/7 - 30,001/30,001... 0:00:00\n")) << shown;
  EXPECT_LT(shown.size() - 1, 60u) << shown;

  shown.clear();
  Console out(&shown, false, 80, Glyphs::Ascii);
  section("Detecting editors", "🔍", out);
  EXPECT_EQ(shown, "\n > Detecting editors\n ---------------------\n");
}

}  // namespace
}  // namespace quorvel::term
