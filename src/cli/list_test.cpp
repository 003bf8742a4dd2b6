/*
 * Tests the list command's helpers: the one-line JSON form of a session, the newest-first order,
 * and the table printed into a string-backed console of a fixed width. The table tests run with TZ
 * set to a zone two hours east of UTC, so the printed local times can be checked against the
 * stored UTC ones. Each line of the printed table is measured by display width, so wide characters
 * count double and nothing may pass the console's width.
 */
#include "cli/list.h"

#include <gtest/gtest.h>
#include <time.h>

#include <sstream>

#include "support/test_support.h"
#include "term/markup.h"

namespace quorvel::cli {
namespace {

// The quote inside the session id must come out escaped and the non-ASCII workspace unchanged. The
// turns count as a number, and their text never appears. An unset title prints as null.
TEST(ListJson, OneLineWithTheRowFields) {
  Session s;
  s.source = "claude-code-cli";
  s.editor = "cli";
  s.session_id = "a\"b";
  s.created = "2024-05-01T10:00:00Z";
  s.workspace = "/home/dév/app";
  s.turns.push_back(Turn{"user", "hi\nthere", {}, {}, {}});
  s.turns.push_back(Turn{"assistant", "yo", {}, {}, {}});
  EXPECT_EQ(list_json_line(s),
            "{\"source\": \"claude-code-cli\", \"session_id\": \"a\\\"b\", \"created\": \"2024-05-01T10:00:00Z\", "
            "\"turns\": 2, \"workspace\": \"/home/dév/app\", \"title\": null}");
  // Setting a title and dropping the created time checks both ways a field prints: created becomes
  // null, and the title's line feed is escaped as \n rather than breaking the line.
  s.title = "line\nbreak";
  s.created.reset();
  EXPECT_NE(list_json_line(s).find("\"created\": null"), std::string::npos);
  EXPECT_NE(list_json_line(s).find("\"title\": \"line\\nbreak\"}"), std::string::npos);
}

// Builds a session with a fixed id and a single user turn, so that the first turn's time and words
// can stand in for a missing created time and title.
Session listed(std::string source, std::optional<std::string> created, std::optional<std::string> first_turn_time,
               std::optional<std::string> workspace, std::optional<std::string> title, std::string first_words) {
  Session s;
  s.source = std::move(source);
  s.session_id = "id";
  s.created = std::move(created);
  s.workspace = std::move(workspace);
  s.title = std::move(title);
  s.turns.push_back(Turn{"user", std::move(first_words), std::move(first_turn_time), {}, {}});
  return s;
}

// std::getline drops the final empty piece, so a table ending in a line feed gives no extra empty
// line to count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ListTable : public ::testing::Test {
 protected:
  ListTable() {
    // POSIX TZ signs are inverted: "UTC-2" is two hours ahead of UTC, so 08:00Z prints as 10:00
    // and 10:00Z as 12:00.
    tz_.emplace("TZ", "UTC-2");
    tzset();
  }
  ~ListTable() override {
    tz_.reset();
    // tzset runs after the variable is reset so that the C library rereads TZ and later tests do
    // not keep this zone.
    tzset();
  }

  std::vector<Session> sessions() const {
    std::vector<Session> all;
    // Three sessions, one per way of being dated: none at all, the first turn's time only, and a
    // created time. They are given oldest-dateless first, so the sort has to move every one.
    all.push_back(listed("cursor", std::nullopt, std::nullopt, std::nullopt, "timeless", "x"));
    // No created time: the first turn's time dates it, and its first words title it.
    all.push_back(listed("claude-code-cli", std::nullopt, "2024-05-01T10:00:00Z",
                         "/home/someone/projects/a/rather/deep/tree/of/folders/holding/quorvel-archive", std::nullopt,
                         "Why does the archive refuse a second sync while the first one runs?"));
    // A long title in double-width characters forces the cut to work by display width rather than
    // by bytes.
    all.push_back(listed("copilot-chat", "2024-06-01T08:00:00Z", std::nullopt, "/w",
                         "日本語のタイトルがとても長い場合にどう表示されるかを確かめるためのセッションです", "y"));
    return all;
  }

 private:
  std::optional<testing::ScopedEnv> tz_;
};

TEST_F(ListTable, NewestFirstInLocalMinutesCutToFitTheConsole) {
  std::vector<Session> all = sessions();
  // June's created time comes before May's first-turn time. The session without any time goes
  // last.
  sort_newest_first(all);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].source, "copilot-chat");
  EXPECT_EQ(all[1].source, "claude-code-cli");
  EXPECT_EQ(all[2].source, "cursor");  // without any time: last

  std::string sink;
  term::Console out(&sink, false, 80);
  print_session_table(all, out);
  const auto lines = lines_of(sink);
  ASSERT_EQ(lines.size(), 4u) << sink;  // the header and one line per session: nothing wraps
  for (const auto& line : lines) EXPECT_LE(term::display_width(line), 80) << line;
  EXPECT_NE(lines[1].find("2024-06-01 10:00"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("日本語"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("…"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("2024-05-01 12:00"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("Why does the archive"), std::string::npos) << lines[2];
  // A path keeps its end.
  EXPECT_NE(lines[2].find("-archive  Why does"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("/home/someone"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("timeless"), std::string::npos) << lines[3];

  sink.clear();
  // At 250 columns every field fits whole, so no cut mark may appear and the long first-turn title
  // prints to its end.
  term::Console wide(&sink, false, 250);
  print_session_table(all, wide);
  EXPECT_EQ(sink.find("…"), std::string::npos) << sink;
  EXPECT_NE(sink.find("while the first one runs?"), std::string::npos) << sink;
}

TEST_F(ListTable, ManyLongSourcesStillLeaveTheTitleRoomAt80Columns) {
  std::vector<Session> all = sessions();
  // all[0] is still the dateless cursor session, since this test does not sort; its long source
  // widens the source column.
  all[0].source = "publisher.an-extension-with-a-very-long-identifier-indeed";
  std::string sink;
  term::Console out(&sink, false, 80);
  print_session_table(all, out);
  const auto lines = lines_of(sink);
  ASSERT_EQ(lines.size(), 4u) << sink;
  for (const auto& line : lines) EXPECT_LE(term::display_width(line), 80) << line;
  EXPECT_NE(sink.find("Why does the"), std::string::npos) << sink;
  EXPECT_NE(sink.find("2024-05-01 12:00"), std::string::npos) << sink;
}

}  // namespace
}  // namespace quorvel::cli
