// Framed panels and tables, laid out for a given width so that wide
// characters (CJK, emoji) keep every border in its column.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/console.h"
#include "term/markup.h"

namespace quorvel::term {

enum class Align { Left, Center };

struct Padding {
  int top = 0;
  int right = 1;
  int bottom = 0;
  int left = 1;
};

// A box as wide as the console, with an optional title centred in its top
// border. Long lines wrap inside the box. Drawn in ASCII, the box keeps its
// shape with "+", "-" and "|".
class Panel {
 public:
  std::string title;         // markup; no title when empty
  std::string border_style;  // style of the box characters
  Padding padding;

  // Adds marked-up text (each of its lines).
  Panel& line(std::string_view markup, Align align = Align::Left);
  // Adds text shown literally, every line in `style`; a final line break adds no line.
  Panel& text(std::string_view text, std::string_view style = {});

  std::vector<Line> render(int width, Glyphs glyphs = Glyphs::Unicode) const;

 private:
  std::vector<std::pair<Line, Align>> lines_;
};

struct Column {
  std::string header;
  std::string style;   // style of the column's cells
  bool right = false;  // right-aligned cells (and header)
};

// Rows of plain cells under a header row; columns shrink and wrap when the
// table is wider than the console.
class Table {
 public:
  std::string title;  // markup, centred above the table; none when empty
  std::string header_style = "bold";
  std::string border_style;
  bool frame = true;  // false: no borders, columns set apart by blanks
  std::vector<Column> columns;

  // Adds a row; cells are shown literally. Missing cells are left empty.
  Table& add_row(std::vector<std::string> cells);

  std::vector<Line> render(int width, Glyphs glyphs = Glyphs::Unicode) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

void print(const Panel& panel, Console& out = console());
void print(const Table& table, Console& out = console());

}  // namespace quorvel::term
