/*
 * Checks how write_csv renders a cell. csv_row writes a single session whose title and content
 * hold the same text, and returns the row that follows the fixed header line. The cases pin down
 * quoting and quote doubling, the apostrophe placed before a leading formula sign, and the
 * pictures that replace control characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/test_support.h"
#include "writers/writers.h"

namespace quorvel::writers {
namespace {

using testing::TempDir;

// The CSV row of one turn whose content (and title) is the text, without
// the header line.
std::string csv_row(std::string_view text) {
  TempDir tmp;
  // The title and content share the text, so each expected cell appears twice in the row.
  Session s{"cursor", "cursor", std::nullopt, std::nullopt, "s1", std::string(text), std::nullopt, {}};
  s.turns.push_back({"user", std::string(text), std::nullopt, std::nullopt, {}});
  write_csv({s}, tmp / "out", false);
  const std::string file = testing::read_file(tmp / "out.csv");
  const std::string header = "source,editor,session_id,title,workspace,timestamp,role,model,content\r\n";
  EXPECT_TRUE(file.starts_with(header));
  return file.substr(header.size());
}

struct CellCase {
  std::string_view name;
  std::string_view text;
  std::string_view cell;  // as written, quotes included
};

TEST(Csv, CellsNeverRunAsFormulasNorCarryControls) {
  // Worked edge cases: a leading tab or CR counts as a formula start, so the apostrophe goes
  // before it. ESC first becomes ␛, which is not a formula sign, so "\x1b=1" is written unquoted.
  // The C1 CSI U+009B is shown as ␛[.
  const CellCase cases[] = {
      {"plain", "hello", "hello"},
      {"quote and comma", "a \"b\", c", "\"a \"\"b\"\", c\""},
      {"equals", "=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"plus", "+1+2", "\"'+1+2\""},
      {"minus", "-2+3", "\"'-2+3\""},
      {"at", "@SUM(A1)", "\"'@SUM(A1)\""},
      {"tab", "\t=1", "\"'\t=1\""},
      {"carriage return", "\r=1", "\"'\r=1\""},
      {"formula sign inside", "a=b-c", "a=b-c"},
      {"line breaks kept", "one\r\ntwo\nthree\r", "\"one\r\ntwo\nthree\r\""},
      {"escape and bell", "\x1b[31mred\x07", "\u241b[31mred\u2407"},
      {"NUL and DEL", std::string_view("a\0b\x7f", 4), "a\u2400b\u2421"},
      {"C1 control", "x\u009by", "x\u241b[y"},
      {"escape first", "\x1b=1", "\u241b=1"},
  };
  for (const CellCase& c : cases) {
    const std::string cell(c.cell);
    // Workspace, timestamp and model are empty, which leaves nothing between their commas. Source,
    // editor and role are plain and written unquoted.
    EXPECT_EQ(csv_row(c.text), "cursor,cursor,s1," + cell + ",,,user,," + cell + "\r\n") << c.name;
  }
}

}  // namespace
}  // namespace quorvel::writers
