/*
 * Lays out Panel and Table as lists of styled Lines at a given width, always building them in
 * box-drawing glyphs before finished converts whole lines for other glyph sets. Panel keeps parsed
 * lines with their alignment and wraps them only when rendered. Table measures every cell, shrinks
 * or widens columns to the width, then emits rules and wrapped rows. The two print overloads
 * render at the console's width and glyph set.
 */
#include "term/widgets.h"

#include <algorithm>
#include <numeric>

namespace quorvel::term {

namespace {

Style style_of(std::string_view words) { return parse_style(words).value_or(Style{}); }

void add(Line& line, std::string text, const Style& style) {
  // Empty text adds no segment, so zero-width padding leaves no empty pieces in a line.
  if (!text.empty()) line.push_back({std::move(text), style});
}

void add_line(Line& line, const Line& more) { line.insert(line.end(), more.begin(), more.end()); }

// The borders are laid in box-drawing glyphs and converted last; their ASCII
// stand-ins take the same columns.
std::vector<Line> finished(std::vector<Line> lines, Glyphs glyphs) {
  if (glyphs != Glyphs::Unicode) {
    for (auto& l : lines) l = drawable(l, glyphs);
  }
  return lines;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The line laid into `width` columns: aligned and filled with blanks.
Line fit(const Line& content, int width, Align align, bool right = false) {
  // Content wider than width gets no padding. For width 10 and content 4 columns wide, gap is 6:
  // centred puts 3 blanks on each side, right puts all 6 before, left all 6 after.
  int gap = std::max(0, width - line_width(content));
  int before = right ? gap : align == Align::Center ? gap / 2 : 0;
  Line out;
  add(out, std::string(static_cast<size_t>(before), ' '), {});
  add_line(out, content);
  add(out, std::string(static_cast<size_t>(gap - before), ' '), {});
  return out;
}

}  // namespace

Panel& Panel::line(std::string_view markup, Align align) {
  for (auto& l : parse_markup(markup)) lines_.emplace_back(std::move(l), align);
  return *this;
}

Panel& Panel::text(std::string_view text, std::string_view style) {
  // A closing line break ends the last line; it does not open another.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // The text is escaped, so brackets in it show as typed instead of acting as markup, and every
  // line takes the given style.
  for (auto& l : parse_markup(escape(text), style_of(style))) lines_.emplace_back(std::move(l), Align::Left);
  return *this;
}

std::vector<Line> Panel::render(int width, Glyphs glyphs) const {
  Style border = style_of(border_style);
  // Inner width excludes the two border columns but never drops below the padding plus one content
  // column; width 80 with padding 2 on each side gives inner 78 and content 74.
  int inner = std::max(width - 2, padding.left + padding.right + 1);
  int content = inner - padding.left - padding.right;
  std::vector<Line> out;

  Line top;
  add(top, "╭", border);
  if (!title.empty()) {
    auto t = parse_markup(title);
    Line head;
    head.push_back({" ", {}});
    // Only the title's first line is used, cut to inner-4 columns, so that with its two blanks at
    // least two dashes remain.
    add_line(head, truncate(t.empty() ? Line{} : t.front(), std::max(1, inner - 4), glyphs));
    head.push_back({" ", {}});
    int rest = inner - line_width(head);
    // The leftover dashes split in two with the odd one on the right: rest 7 gives 3 left and 4
    // right.
    add(top, repeat("─", rest / 2), border);
    add_line(top, head);
    add(top, repeat("─", rest - rest / 2), border);
  } else {
    add(top, repeat("─", inner), border);
  }
  add(top, "╮", border);
  out.push_back(std::move(top));

  auto framed = [&](const Line& l) {
    Line row;
    add(row, "│", border);
    add(row, std::string(static_cast<size_t>(padding.left), ' '), {});
    add_line(row, l);
    add(row, std::string(static_cast<size_t>(padding.right), ' '), {});
    add(row, "│", border);
    out.push_back(std::move(row));
  };
  for (int i = 0; i < padding.top; ++i) framed(fit({}, content, Align::Left));
  for (const auto& [l, align] : lines_) {
    // Lines are converted to drawable glyphs before wrapping, so wrap counts the columns actually
    // printed; each piece is then padded to content width so the right border lines up.
    for (const auto& piece : wrap(drawable(l, glyphs), content)) framed(fit(piece, content, align));
  }
  for (int i = 0; i < padding.bottom; ++i) framed(fit({}, content, Align::Left));

  Line bottom;
  add(bottom, "╰" + repeat("─", inner) + "╯", border);
  out.push_back(std::move(bottom));
  return finished(std::move(out), glyphs);
}

Table& Table::add_row(std::vector<std::string> cells) {
  rows_.push_back(std::move(cells));
  return *this;
}

std::vector<Line> Table::render(int width, Glyphs glyphs) const {
  const size_t n = columns.size();
  if (n == 0) return {};
  Style border = style_of(border_style);
  Style header = style_of(header_style);

  auto cell_line = [&](size_t row, size_t col) {
    const auto& r = rows_[row];
    std::string_view text = col < r.size() ? std::string_view(r[col]) : std::string_view();
    auto lines = parse_markup(escape(text), style_of(columns[col].style));
    // A cell is one line: a line break inside a value reads as a blank.
    Line joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) joined.push_back({" ", {}});
      add_line(joined, lines[i]);
    }
    return drawable(joined, glyphs);
  };
  auto header_line = [&](size_t col) {
    auto lines = parse_markup(escape(columns[col].header), header);
    return lines.empty() ? Line{} : drawable(lines.front(), glyphs);
  };
  std::vector<Line> titles;
  for (const auto& t : parse_markup(title)) titles.push_back(drawable(t, glyphs));

  std::vector<int> widths(n, 0);
  for (size_t c = 0; c < n; ++c) {
    widths[c] = line_width(header_line(c));
    for (size_t r = 0; r < rows_.size(); ++r) widths[c] = std::max(widths[c], line_width(cell_line(r, c)));
  }
  // With a frame each column costs an edge and two blanks, plus one closing edge: 3n+1. Without
  // one, only the two blanks per column count.
  int chrome = frame ? static_cast<int>(3 * n + 1) : static_cast<int>(2 * n);
  int available = std::max(static_cast<int>(n), width - chrome);
  // Trims one column at a time from the widest until the sum fits: with widths 30 and 10 and 35
  // available, the first drops to 25. It stops once the widest is down to 1.
  while (std::accumulate(widths.begin(), widths.end(), 0) > available) {
    auto widest = std::max_element(widths.begin(), widths.end());
    if (*widest <= 1) break;
    --*widest;
  }
  int table_width = std::accumulate(widths.begin(), widths.end(), 0) + chrome;
  // A title wider than the columns widens them (up to the console), so that
  // it stays on one line above the table instead of breaking mid-phrase.
  int title_width = 0;
  for (const auto& t : titles) title_width = std::max(title_width, line_width(t));
  // Adds a column to each in turn until the table is as wide as its widest title line, capped at
  // the console width.
  for (size_t c = 0; table_width < std::min(title_width, width); c = (c + 1) % n, ++table_width) ++widths[c];

  std::vector<Line> out;
  if (!title.empty()) {
    for (const auto& t : titles) {
      for (const auto& piece : wrap(t, table_width)) out.push_back(fit(piece, table_width, Align::Center));
    }
  }

  auto rule = [&](std::string_view left, std::string_view fill, std::string_view mid, std::string_view right) {
    std::string s(left);
    for (size_t c = 0; c < n; ++c) {
      if (c) s += mid;
      s += repeat(fill, widths[c] + 2);
    }
    s += right;
    Line l;
    add(l, s, border);
    out.push_back(std::move(l));
  };
  auto row_lines = [&](const std::vector<Line>& cells, std::string_view edge) {
    std::vector<std::vector<Line>> wrapped(n);
    // A row is as tall as its most wrapped cell; shorter cells are filled with blank lines.
    size_t height = 1;
    for (size_t c = 0; c < n; ++c) {
      wrapped[c] = wrap(cells[c], widths[c]);
      height = std::max(height, wrapped[c].size());
    }
    for (size_t k = 0; k < height; ++k) {
      Line l;
      for (size_t c = 0; c < n; ++c) {
        if (frame) add(l, std::string(edge), border);
        l.push_back({" ", {}});
        add_line(l, fit(k < wrapped[c].size() ? wrapped[c][k] : Line{}, widths[c], Align::Left, columns[c].right));
        l.push_back({" ", {}});
      }
      if (frame) add(l, std::string(edge), border);
      out.push_back(std::move(l));
    }
  };

  if (frame) rule("┏", "━", "┳", "┓");
  std::vector<Line> cells(n);
  for (size_t c = 0; c < n; ++c) cells[c] = header_line(c);
  row_lines(cells, "┃");
  // The heavy header rule meets the light body edges in this transition rule.
  if (frame) rule("┡", "━", "╇", "┩");
  for (size_t r = 0; r < rows_.size(); ++r) {
    for (size_t c = 0; c < n; ++c) cells[c] = cell_line(r, c);
    row_lines(cells, "│");
  }
  if (frame) rule("└", "─", "┴", "┘");
  return finished(std::move(out), glyphs);
}

void print(const Panel& panel, Console& out) { out.print_lines(panel.render(out.width(), out.glyphs())); }
void print(const Table& table, Console& out) { out.print_lines(table.render(out.width(), out.glyphs())); }

}  // namespace quorvel::term
