/*
 * Checks the exact text that panels, tables and the UI helpers from term/ui.h produce for a given
 * console width, comparing visible characters rather than styling. Each widget test builds a Panel
 * or Table, renders it and compares the lines after texts() strips their styles. Wide characters
 * are checked by display width, so borders must stay in their columns. The Ui tests write into a
 * string through a Console of fixed width and glyph set, then search or split that string.
 */
#include "term/widgets.h"

#include <gtest/gtest.h>

#include "term/ui.h"

namespace quorvel::term {
namespace {

// Reduces each rendered Line to its plain text, so expectations compare only what is shown, not
// colours.
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(plain(l));
  return out;
}

TEST(Panel, TitleBorderPaddingAndCentredLines) {
  Panel p;
  p.title = "[bold]T[/bold]";
  // Padding fields run top, right, bottom, left: one blank row under the top border, and two
  // spaces on each side of the text.
  p.padding = {1, 2, 0, 2};
  p.line("ab").line("[#50fa7b]mid[/#50fa7b]", Align::Center);
  // At width 14 the text area is 8 columns; centring "mid" (3) in it leaves 5 spare, 2 on the left
  // and 3 on the right.
  EXPECT_EQ(texts(p.render(14)), (std::vector<std::string>{
                                     "╭──── T ─────╮",
                                     "│            │",
                                     "│  ab        │",
                                     "│    mid     │",
                                     "╰────────────╯",
                                 }));
}

TEST(Panel, LiteralTextWrapsAndWideCharactersKeepTheBorder) {
  Panel p;
  // Given as literal text, "[x]" stays as typed instead of being read as markup.
  p.text("[x] 日本語 text", "#f8f8f2");
  auto lines = texts(p.render(10));
  // The 6 columns inside the padding take 日本語 exactly (3 characters, 2 columns each), so it gets a
  // line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"╭────────╮", "│ [x]    │", "│ 日本語 │", "│ text   │", "╰────────╯"}));
  for (const auto& l : p.render(10)) EXPECT_EQ(line_width(l), 10);
}

TEST(Table, FramedWithTitleRightAlignmentAndWideCells) {
  Table t;
  t.title = "[bold]Sources[/bold]";
  t.columns = {{"Source", "bold"}, {"Count", "#50fa7b", true}};
  t.add_row({"Cline", "2"}).add_row({"日本", "10"});
  // "日本" is 4 columns, so it gets 2 more spaces than its 2 characters to match "Source"; Count
  // cells align right.
  EXPECT_EQ(texts(t.render(80)), (std::vector<std::string>{
                                     "     Sources      ",
                                     "┏━━━━━━━━┳━━━━━━━┓",
                                     "┃ Source ┃ Count ┃",
                                     "┡━━━━━━━━╇━━━━━━━┩",
                                     "│ Cline  │     2 │",
                                     "│ 日本   │    10 │",
                                     "└────────┴───────┘",
                                 }));
}

TEST(Table, TitleWiderThanTheColumnsWidensThem) {
  Table t;
  t.title = "[bold]4000[/bold] sessions  ·  [bold]32000[/bold] turns";
  t.columns = {{"Source", ""}, {"N", "", true}};
  t.add_row({"cursor", "4000"});
  // Unaided, the columns would be 8 and 6 wide (17 with borders); the 29-column title adds 12,
  // shared 6 and 6 here.
  EXPECT_EQ(texts(t.render(80)), (std::vector<std::string>{
                                     "4000 sessions  ·  32000 turns",
                                     "┏━━━━━━━━━━━━━━┳━━━━━━━━━━━━┓",
                                     "┃ Source       ┃          N ┃",
                                     "┡━━━━━━━━━━━━━━╇━━━━━━━━━━━━┩",
                                     "│ cursor       │       4000 │",
                                     "└──────────────┴────────────┘",
                                 }));
  // Never wider than the console: the title then wraps as before.
  for (const auto& l : t.render(20)) EXPECT_LE(line_width(l), 20) << plain(l);
}

TEST(Table, FramelessAndNarrowTablesWrapCells) {
  Table t;
  t.frame = false;
  t.columns = {{"Editor", "bold"}, {"User directory", "dim"}};
  t.add_row({"VS Code", "/home/u/.config/Code/User"});
  // With no frame, each row starts with a cell's padding space and columns are set apart by blanks
  // only.
  EXPECT_EQ(texts(t.render(80)), (std::vector<std::string>{
                                     " Editor   User directory            ",
                                     " VS Code  /home/u/.config/Code/User ",
                                 }));
  Table narrow;
  narrow.columns = {{"K", ""}, {"V", ""}};
  narrow.add_row({"a", "one two three"});
  // At width 12 the long cell wraps, so every line fills the width exactly.
  for (const auto& l : narrow.render(12)) EXPECT_EQ(line_width(l), 12) << plain(l);
}

TEST(Ui, SectionRuleIsFourLongerThanTheTitle) {
  std::string out;
  Console c(&out, false, 80);
  section("Summary", "∑", c);
  // "Summary" is 7 characters, so the rule is 11; the false argument gives output with no escape
  // codes.
  EXPECT_EQ(out, "\n ∑ Summary\n ───────────\n");
}

TEST(Ui, BannerLinesTakeTheGradient) {
  std::string out;
  Console c(&out, true, 100);
  render_banner(c);
  // Each colour must appear as a bold 24-bit foreground escape sequence.
  for (std::string_view rgb : {"0;215;255", "95;175;255", "175;135;255", "215;135;255", "255;135;215", "255;121;198"}) {
    EXPECT_NE(out.find(std::string("\x1b[1;38;2;") + std::string(rgb) + "m"), std::string::npos) << rgb;
  }
  EXPECT_NE(out.find("v0.1.9"), std::string::npos);
}

// Cut by a narrow terminal the art falls apart: below its width, and in
// ASCII, the banner shows the name.
TEST(Ui, BannerShowsTheArtOnlyWhereItFits) {
  // 66 is the boundary: width 66 keeps the art, 65 does not.
  EXPECT_EQ(banner_art_width(), 66);
  struct Case {
    int width;
    Glyphs glyphs;
    bool art;
    // With art the banner takes 11 lines, without it 6; at width 40 the tagline wraps, making 7.
    size_t lines;  // the tagline wraps at 40
  };
  for (const Case& c :
       {Case{100, Glyphs::Unicode, true, 11}, Case{66, Glyphs::Unicode, true, 11}, Case{65, Glyphs::Unicode, false, 6},
        Case{40, Glyphs::Unicode, false, 7}, Case{100, Glyphs::Ascii, false, 6}}) {
    std::string out;
    Console console(&out, false, c.width, c.glyphs);
    render_banner(console);
    std::vector<std::string> lines;
    // Splits at each newline; any text after the last one is not kept.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), c.lines) << out;
    // Without art the second line opens with the border glyph, then the name.
    const std::string name = std::string(c.glyphs == Glyphs::Ascii ? "|" : "│") + "  quorvel ";
    EXPECT_EQ(lines[1].starts_with(name), !c.art) << out;
    EXPECT_NE(out.find("Fuse scattered AI chat history"), std::string::npos);
    // Every line is padded to the console's full width.
    for (const auto& l : lines) EXPECT_EQ(display_width(l), c.width) << out;
  }
}

TEST(Ui, DonePanelCountsWhatIsOnDisk) {
  std::string out;
  Console c(&out, false, 70);
  std::vector<Session> sessions(2);
  // The screenshots folder that two formats report is one entry.
  done_panel(sessions, 30001, {"/o/a.jsonl", "/o/screenshots", "/o/screenshots", "/o/README.txt"}, "/o/[x]", c);
  EXPECT_NE(out.find("✦ Export complete ✦"), std::string::npos);
  EXPECT_NE(out.find("   Sessions  │  2 "), std::string::npos);
  EXPECT_NE(out.find("   Turns     │  30,001 "), std::string::npos);
  EXPECT_NE(out.find("   Files     │  3 "), std::string::npos);
  EXPECT_NE(out.find("   Output    │  /o/[x] "), std::string::npos);
  EXPECT_NE(out.find("Thanks for using Quorvel · https://quorvel.dev"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::term
