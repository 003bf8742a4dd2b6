/*
 * Checks the markup layer through its public functions: tags parsed and rendered as SGR, escaped
 * values that come back unchanged, column widths, wrapping and truncation. Most cases are tables,
 * run through strip_markup for the plain text and through ansi() for the coloured bytes.
 */
#include "term/markup.h"

#include <gtest/gtest.h>

namespace quorvel::term {
namespace {

// Renders every parsed line in colour and joins them without newlines, so only single-line markup
// compares meaningfully.
std::string ansi(std::string_view markup) {
  std::string out;
  for (const auto& l : parse_markup(markup)) out += render(l, true);
  return out;
}

TEST(Markup, TagsStyleTheirTextAndAreNotShown) {
  struct Case {
    std::string_view markup;
    std::string_view plain;
    std::string_view colored;
  };
  // In the last case ESC and BEL are dropped, the "[31m" left behind prints as text because no ']'
  // follows, and the tab becomes four blanks.
  const Case cases[] = {
      {"[#ff5555]Nothing selected.[/#ff5555]", "Nothing selected.", "\x1b[38;2;255;85;85mNothing selected.\x1b[0m"},
      {"[bold #00d7ff]q[/bold #00d7ff] v", "q v", "\x1b[1;38;2;0;215;255mq\x1b[0m v"},
      {"[dim]a[bold]b[/bold][/dim]", "ab", "\x1b[2ma\x1b[0m\x1b[1;2mb\x1b[0m"},
      {"[cyan]x[/cyan]", "x", "\x1b[36mx\x1b[0m"},
      {"[fg:#00d7ff]x[/]", "x", "\x1b[38;2;0;215;255mx\x1b[0m"},
      // Not styles, or closing nothing: shown as written.
      {"a[b]c [1/2] [/bold] [", "a[b]c [1/2] [/bold] [", "a[b]c [1/2] [/bold] ["},
      {"x\x1b[31my\tz\x07", "x[31my    z", "x[31my    z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_markup(c.markup), c.plain) << c.markup;
    EXPECT_EQ(ansi(c.markup), c.colored) << c.markup;
  }
}

TEST(Markup, EscapedValuesPrintLiterally) {
  // Each value is escaped, put inside a bold tag and stripped again; getting the value back shows
  // every '[' and backslash is protected, doubled backslashes included.
  for (std::string_view value : {"a[b]", "[bold]x[/bold]", "C:\\dir\\[x]", "\\\\server\\share", "[#ff5555]"}) {
    EXPECT_EQ(strip_markup("[bold]" + escape(value) + "[/bold]"), value);
  }
}

TEST(Markup, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(display_width("abc"), 3);
  EXPECT_EQ(display_width("日本語"), 6);
  EXPECT_EQ(display_width("🔍 x"), 4);
  EXPECT_EQ(display_width("e\xCC\x81"), 1);  // e + combining acute
}

TEST(Markup, WrapBreaksAtBlanksAndCutsLongWords) {
  auto texts = [](const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(plain(l));
    return out;
  };
  // Leading blanks stay on the first line, while the blank at the wrap is dropped.
  EXPECT_EQ(texts(wrap(parse_markup("  one two three").front(), 9)), (std::vector<std::string>{"  one two", "three"}));
  EXPECT_EQ(texts(wrap(parse_markup("abcdefghij k").front(), 4)), (std::vector<std::string>{"abcd", "efgh", "ij k"}));
  // Two wide characters fill four of the five columns; a third would need six, so each line holds
  // two.
  EXPECT_EQ(texts(wrap(parse_markup("日本語日本").front(), 5)), (std::vector<std::string>{"日本", "語日", "本"}));
  EXPECT_EQ(texts(wrap(Line{}, 5)), (std::vector<std::string>{""}));
  // Styles survive the wrap.
  auto lines = wrap(parse_markup("[bold]aa bb[/bold]").front(), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].front().style.bold);
}

TEST(Markup, TruncateEndsWithEllipsis) {
  // The one-column mark leaves room 3, so "日本語" keeps only 日, because 本 would need columns 3 and
  // 4.
  EXPECT_EQ(plain(truncate(parse_markup("abcdef").front(), 4)), "abc…");
  EXPECT_EQ(plain(truncate(parse_markup("日本語").front(), 4)), "日…");
  EXPECT_EQ(plain(truncate(parse_markup("abc").front(), 3)), "abc");
}

}  // namespace
}  // namespace quorvel::term
