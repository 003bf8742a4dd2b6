// Inline markup ("[bold #00d7ff]text[/bold #00d7ff]"), styles, display
// width and wrapping: the text layer under the console, panels and tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/glyphs.h"

namespace quorvel::term {

struct Style {
  std::optional<std::uint32_t> rgb;  // 24-bit foreground
  int ansi = 0;                      // named foreground colour as an SGR code (30-37, 90-97), 0 = none
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;
  bool strike = false;

  // This style with `over` laid on top (a colour in `over` wins).
  Style operator+(const Style& over) const;
  bool empty() const;
  bool operator==(const Style&) const = default;
};

// A style from words joined by blanks: "bold", "dim", "italic", "underline",
// "reverse", "strike", "#rrggbb", a named colour ("cyan", "bright_red"), each
// optionally written "fg:#rrggbb". No value when a word is not a style.
std::optional<Style> parse_style(std::string_view words);

// The escape sequence that switches a terminal to the style.
std::string sgr(const Style& style);

struct Segment {
  std::string text;
  Style style;
};

// One screen line: styled runs without line breaks.
using Line = std::vector<Segment>;

// Splits marked-up text into lines. Tags whose content is not a style, and
// closing tags that match no open tag, are shown as written. "\[" is a
// literal "[" and "\\" a literal "\". Tabs become four blanks; other control
// characters are dropped so that printed values cannot steer the terminal.
std::vector<Line> parse_markup(std::string_view markup, const Style& base = {});

// The markup between an opening and a closing tag of the style.
std::string styled(std::string_view style, std::string_view markup);

// The text with every "[" and "\" protected, so it prints literally inside markup.
std::string escape(std::string_view text);

// Text with the markup removed.
std::string strip_markup(std::string_view markup);

// Columns the text takes on a terminal: East Asian wide characters and emoji
// count two, combining marks none.
int display_width(std::string_view text);
int line_width(const Line& line);
std::string plain(const Line& line);

// Greedy word wrap to lines of at most `width` columns; words longer than a
// line are cut. Leading blanks of the line are kept, blanks at a wrap dropped.
std::vector<Line> wrap(const Line& line, int width);

// The line as a terminal of that kind draws it (see drawable(text)).
Line drawable(const Line& line, Glyphs glyphs);

// The line, drawable in `glyphs`, cut to `width` columns and ending in "…"
// (in ASCII "...") when something was cut.
Line truncate(const Line& line, int width, Glyphs glyphs = Glyphs::Unicode);

// The line as terminal bytes: with escape sequences when `color`, plain otherwise.
std::string render(const Line& line, bool color);

}  // namespace quorvel::term
