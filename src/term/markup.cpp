/*
 * Turns bracketed markup into lines of styled segments, and those lines into terminal bytes.
 * parse_markup walks the text once and keeps a stack of open tags; it folds their styles over the
 * base with Style::operator+ and adds each run to the current Line through append, which merges
 * neighbours of equal style. Width work goes through cells_of, which splits a Line into one cell
 * per code point, each with its column width and the segment it came from. wrap and truncate
 * choose cut points over those cells and rebuild Lines with line_of, and render turns each
 * segment's style into an SGR sequence with sgr.
 */
#include "term/markup.h"

#include <utf8proc.h>

#include <array>
#include <utility>

#include "model/text.h"

namespace quorvel::term {

namespace {

// The eight basic names with their SGR foreground codes; apply_word adds 60 for a bright_ prefix,
// so bright_red becomes 91.
constexpr std::array<std::pair<std::string_view, int>, 8> kNamedColours = {{
    {"black", 30},
    {"red", 31},
    {"green", 32},
    {"yellow", 33},
    {"blue", 34},
    {"magenta", 35},
    {"cyan", 36},
    {"white", 37},
}};

// Accepts only '#' followed by exactly six hex digits in either case, folded most significant
// first into one 24-bit value, so "#ff5555" becomes 0xff5555. Shorter, longer or non-hex words
// give no value, so apply_word can go on to try colour names.
std::optional<std::uint32_t> parse_hex(std::string_view word) {
  if (word.size() != 7 || word[0] != '#') return std::nullopt;
  std::uint32_t v = 0;
  for (char c : word.substr(1)) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Applies one word to `s` and returns false when the word names nothing. An "fg:" prefix is
// dropped first, whatever follows it, so "fg:bold" is accepted too. A hex colour clears ansi and a
// named colour clears rgb, so at most one kind of colour is set.
bool apply_word(std::string_view w, Style& s) {
  if (w.starts_with("fg:")) w.remove_prefix(3);
  if (w == "bold") return s.bold = true;
  if (w == "dim") return s.dim = true;
  if (w == "italic") return s.italic = true;
  if (w == "underline") return s.underline = true;
  if (w == "reverse") return s.reverse = true;
  if (w == "strike") return s.strike = true;
  if (auto rgb = parse_hex(w)) {
    s.rgb = rgb;
    s.ansi = 0;
    return true;
  }
  // The bright_ prefix is stripped only after the hex check, so "bright_" alone or followed by a
  // hex colour matches no name and fails.
  bool bright = w.starts_with("bright_");
  if (bright) w.remove_prefix(7);
  for (const auto& [name, code] : kNamedColours) {
    if (w == name) {
      s.ansi = code + (bright ? 60 : 0);
      s.rgb.reset();
      return true;
    }
  }
  return false;
}

// One code point at `i`: its bytes and value; an ill-formed part of the
// UTF-8 is one U+FFFD (value -1).
struct CodePoint {
  std::string_view bytes;
  utf8proc_int32_t value;
};

// The view covers the c.len bytes the decoder took, which every caller uses to advance; an
// ill-formed sequence is reported as -1 rather than as a code point.
CodePoint next_code_point(std::string_view s, size_t i) {
  const Utf8Char c = decode_utf8(s, i);
  return {s.substr(i, c.len), c.valid() ? static_cast<utf8proc_int32_t>(c.cp) : -1};
}

// Ill-formed bytes count one column, like the single replacement character they stand for;
// otherwise utf8proc_charwidth decides, so "e" plus a combining acute measures 1.
int code_point_width(utf8proc_int32_t cp) {
  if (cp < 0) return 1;
  return utf8proc_charwidth(cp);
}

// Merges into the last segment when the style is equal, so appending cell by cell rebuilds runs
// instead of one segment per character; empty text adds nothing, so no empty segments appear.
void append(Line& line, std::string_view text, const Style& style) {
  if (text.empty()) return;
  if (!line.empty() && line.back().style == style) {
    line.back().text.append(text);
  } else {
    line.push_back({std::string(text), style});
  }
}

// One code point of a Line: its bytes, viewed inside the source Line's text so that Line must
// outlive the cells; its column width; and the index of its segment, which line_of uses to recover
// the style.
struct Cell {
  std::string_view bytes;
  int width;
  size_t segment;
};

std::vector<Cell> cells_of(const Line& line) {
  std::vector<Cell> cells;
  for (size_t s = 0; s < line.size(); ++s) {
    std::string_view t = line[s].text;
    for (size_t i = 0; i < t.size();) {
      auto cp = next_code_point(t, i);
      cells.push_back({cp.bytes, code_point_width(cp.value), s});
      i += cp.bytes.size();
    }
  }
  return cells;
}

// Rebuilds cells [from, to) into a new Line, re-merging equal styles; from == to gives an empty
// Line.
Line line_of(const Line& source, const std::vector<Cell>& cells, size_t from, size_t to) {
  Line out;
  for (size_t i = from; i < to; ++i) append(out, cells[i].bytes, source[cells[i].segment].style);
  return out;
}

}  // namespace

// A colour in `over` replaces the base colour, rgb taking precedence over ansi; when `over` has no
// colour the base colour stays. Attributes are OR-ed, so a nested tag can add bold but never take
// it away.
Style Style::operator+(const Style& over) const {
  Style s = *this;
  if (over.rgb) {
    s.rgb = over.rgb;
    s.ansi = 0;
  } else if (over.ansi) {
    s.ansi = over.ansi;
    s.rgb.reset();
  }
  s.bold |= over.bold;
  s.dim |= over.dim;
  s.italic |= over.italic;
  s.underline |= over.underline;
  s.reverse |= over.reverse;
  s.strike |= over.strike;
  return s;
}

bool Style::empty() const { return *this == Style{}; }

// Splits on blanks, skipping runs of them, and fails as a whole if any word is not a style. An
// empty or all-blank string gives an empty Style, which parse_markup rejects separately.
std::optional<Style> parse_style(std::string_view words) {
  Style s;
  size_t i = 0;
  while (i < words.size()) {
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = words.find(' ', i);
    if (end == std::string_view::npos) end = words.size();
    if (!apply_word(words.substr(i, end - i), s)) return std::nullopt;
    i = end;
  }
  return s;
}

// Attribute codes come first in a fixed order, then the colour, joined by ';': bold with #00d7ff
// gives ESC "[1;38;2;0;215;255m". A style with nothing set gives an empty string, so render writes
// neither an escape nor a reset for it.
std::string sgr(const Style& s) {
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (s.bold) add("1");
  if (s.dim) add("2");
  if (s.italic) add("3");
  if (s.underline) add("4");
  if (s.reverse) add("7");
  if (s.strike) add("9");
  if (s.rgb) {
    add("38;2;" + std::to_string((*s.rgb >> 16) & 0xff) + ";" + std::to_string((*s.rgb >> 8) & 0xff) + ";" +
        std::to_string(*s.rgb & 0xff));
  } else if (s.ansi) {
    add(std::to_string(s.ansi));
  }
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

// `base` lies under every tag. current() refolds base and the whole stack each time a tag opens or
// closes, so closing an inner tag brings back exactly the outer styles.
std::vector<Line> parse_markup(std::string_view m, const Style& base) {
  struct Open {
    std::string_view tag;
    Style style;
  };
  std::vector<Open> stack;
  // Starts with one empty line, so empty input still gives a single empty Line.
  std::vector<Line> lines(1);
  auto current = [&] {
    Style s = base;
    for (const auto& o : stack) s = s + o.style;
    return s;
  };
  Style style = current();

  size_t i = 0;
  while (i < m.size()) {
    char c = m[i];
    // Only "\[" and "\\" are escapes. A backslash before anything else, or at the very end, falls
    // through and prints as itself.
    if (c == '\\' && i + 1 < m.size() && (m[i + 1] == '[' || m[i + 1] == '\\')) {
      append(lines.back(), m.substr(i + 1, 1), style);
      i += 2;
      continue;
    }
    if (c == '[') {
      // A tag must reach ']' before any other '[' or a newline. If it does not, or if its text is
      // neither a style nor a matching close, only the '[' is printed, and scanning resumes after
      // it so the rest shows as plain text.
      size_t end = m.find_first_of("[]\n", i + 1);
      if (end != std::string_view::npos && m[end] == ']') {
        std::string_view tag = m.substr(i + 1, end - i - 1);
        bool taken = false;
        if (tag.starts_with('/')) {
          std::string_view name = tag.substr(1);
          // Searches from the innermost tag outward for the same tag text, and "[/]" takes the
          // innermost. A match deeper in the stack removes only that entry, so tags opened after
          // it stay in force; with no match, taken stays false and the tag prints.
          for (size_t k = stack.size(); k-- > 0;) {
            if (name.empty() || stack[k].tag == name) {
              stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
              taken = true;
              break;
            }
          }
        } else if (!tag.empty()) {
          // The blank check rejects "[ ]", which parse_style would accept as an empty style. The
          // raw tag text is stored, so "[bold red]" closes only with "[/bold red]" or "[/]".
          if (auto s = parse_style(tag); s && tag.find_first_not_of(' ') != std::string_view::npos) {
            stack.push_back({tag, *s});
            taken = true;
          }
        }
        if (taken) {
          style = current();
          i = end + 1;
          continue;
        }
      }
      append(lines.back(), "[", style);
      ++i;
      continue;
    }
    if (c == '\n') {
      lines.emplace_back();
      ++i;
      continue;
    }
    auto cp = next_code_point(m, i);
    i += cp.bytes.size();
    // A tab becomes four blanks whatever column it stands in.
    if (cp.value == '\t') {
      append(lines.back(), "    ", style);
    } else if (cp.value < 0) {
      // Ill-formed bytes print as one replacement character, as CodePoint describes.
      append(lines.back(), "\xEF\xBF\xBD", style);
    } else if (cp.value < 0x20 || (cp.value >= 0x7f && cp.value < 0xa0)) {
      // Control characters would move the cursor or start escape sequences.
    } else {
      append(lines.back(), cp.bytes, style);
    }
  }
  return lines;
}

// Builds "[style]markup[/style]"; the closing tag repeats the style text verbatim, which is how
// parse_markup matches it. The reserve counts the five bracket and slash bytes.
std::string styled(std::string_view style, std::string_view markup) {
  std::string out;
  out.reserve(markup.size() + 2 * style.size() + 5);
  out.append("[").append(style).append("]").append(markup).append("[/").append(style).append("]");
  return out;
}

// Only '[' and '\' need protection, because ']' only ends a tag that is already open. Working byte
// by byte is enough for UTF-8, since neither byte occurs inside a multibyte sequence.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Runs the full parser, so control characters are dropped and tabs expanded here as well; lines
// are joined with '\n'.
std::string strip_markup(std::string_view markup) {
  std::string out;
  auto lines = parse_markup(markup);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += plain(lines[i]);
  }
  return out;
}

int display_width(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    auto cp = next_code_point(text, i);
    w += code_point_width(cp.value);
    i += cp.bytes.size();
  }
  return w;
}

int line_width(const Line& line) {
  int w = 0;
  for (const auto& s : line) w += display_width(s.text);
  return w;
}

std::string plain(const Line& line) {
  std::string out;
  for (const auto& s : line) out += s.text;
  return out;
}

// Greedy fill over cells. When a cell would overflow a non-empty line, the cut goes at that cell
// if it is a blank or the line has none, and otherwise just after the last blank. Blanks before
// the cut are trimmed, blanks after it skipped, and the cells carried over are counted again.
// "abcdefghij k" at width 4 has no blank to cut at, so the cuts fall at 4 and 8: "abcd", "efgh",
// "ij k".
std::vector<Line> wrap(const Line& line, int width) {
  if (width < 1) width = 1;
  auto cells = cells_of(line);
  std::vector<Line> out;
  size_t start = 0;  // first cell of the line being filled
  size_t brk = 0;    // cell after the last blank of that line; <= start when none
  int used = 0;
  size_t i = 0;
  while (i < cells.size()) {
    // The i > start condition lets a cell wider than the whole width sit alone on a line instead
    // of never being placed.
    if (used + cells[i].width > width && i > start) {
      size_t cut = (cells[i].bytes == " " || brk <= start) ? i : brk;
      size_t end = cut;
      while (end > start && cells[end - 1].bytes == " ") --end;
      out.push_back(line_of(line, cells, start, end));
      start = cut;
      while (start < i && cells[start].bytes == " ") ++start;
      // When only blanks lay between the cut and i, the blanks from i on are skipped too, so a
      // whole run of blanks at the wrap disappears.
      if (start == i) {
        while (i < cells.size() && cells[i].bytes == " ") ++i;
        start = i;
      }
      used = 0;
      // Counts the word carried over from the last blank, so the new line starts partly filled.
      for (size_t k = start; k < i; ++k) used += cells[k].width;
      continue;
    }
    used += cells[i].width;
    if (cells[i].bytes == " ") brk = i + 1;
    ++i;
  }
  // Keeps the tail after the last cut. An empty Line yields one empty line thanks to out.empty().
  if (start < cells.size() || out.empty()) out.push_back(line_of(line, cells, start, cells.size()));
  return out;
}

// Unicode lines come back unchanged; otherwise each segment's text goes through the text overload
// and the segments are re-merged.
Line drawable(const Line& line, Glyphs glyphs) {
  if (glyphs == Glyphs::Unicode) return line;
  Line out;
  for (const auto& s : line) append(out, drawable(s.text, glyphs), s.style);
  return out;
}

// Measures after the glyph conversion, so the ASCII mark and its replacements are what gets
// counted. The mark's columns are reserved first and the cells fill the room left. "abcdef" at
// width 4 with a one-column mark leaves room 3, giving "abc…". A wide character that would cross
// the room is dropped whole, so "日本語" at 4 gives "日…", three columns.
Line truncate(const Line& line, int width, Glyphs glyphs) {
  Line source = drawable(line, glyphs);
  if (line_width(source) <= width) return source;
  if (width <= 0) return {};
  std::string mark = drawable("…", glyphs);
  int room = width - display_width(mark);
  if (room < 0) {
    // Too narrow for the mark: the cut alone has to tell.
    mark.clear();
    room = width;
  }
  auto cells = cells_of(source);
  Line out;
  int used = 0;
  // The mark takes the style of the last kept cell, or the default style when no cell fit.
  Style last;
  for (const auto& c : cells) {
    if (used + c.width > room) break;
    append(out, c.bytes, source[c.segment].style);
    last = source[c.segment].style;
    used += c.width;
  }
  append(out, mark, last);
  return out;
}

// Each coloured segment gets its own SGR and a reset, so no style carries into the next segment or
// past the line; without colour only the text is written.
std::string render(const Line& line, bool color) {
  std::string out;
  for (const auto& s : line) {
    std::string on = color ? sgr(s.style) : std::string();
    out += on;
    out += s.text;
    if (!on.empty()) out += "\x1b[0m";
  }
  return out;
}

}  // namespace quorvel::term
