#include "provenance/naming.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::provenance {
namespace {

// 2025-01-31 14:05:09, the moment every case is written at.
std::tm moment() {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_wday = 5;
  t.tm_yday = 30;
  return t;
}

Session with_source(std::string source, std::vector<std::optional<std::string>> stamps = {}) {
  Session s;
  s.source = std::move(source);
  s.editor = "vscode";
  s.session_id = "id";
  for (auto& ts : stamps) s.turns.push_back(Turn{"user", "hi", ts, std::nullopt, {}});
  return s;
}

std::string expand(std::string_view pattern, const std::vector<Session>& sessions, bool merged = false,
                   std::string_view format = kDefaultTimeFormat) {
  return expand_pattern(pattern, sessions, format, merged, moment());
}

TEST(ExpandPattern, SourceToken) {
  struct Case {
    std::vector<std::string> sources;
    bool merged;
    const char* expected;
  };
  const Case cases[] = {
      {{"copilot-chat"}, false, "quorvel_copilot-chat_2025-01-31_14-05"},
      {{"Cursor ", "copilot-chat", "cursor"}, false, "quorvel_cursor-copilot-chat_2025-01-31_14-05"},
      {{"a", "b", "c"}, false, "quorvel_all_2025-01-31_14-05"},
      {{"copilot-chat"}, true, "quorvel_all_2025-01-31_14-05"},
      {{"", "  \t", "\xC2\xA0"}, false, "quorvel_unknown_2025-01-31_14-05"},
      {{}, false, "quorvel_unknown_2025-01-31_14-05"},
  };
  for (const auto& c : cases) {
    std::vector<Session> sessions;
    for (const auto& src : c.sources) sessions.push_back(with_source(src));
    EXPECT_EQ(expand(kDefaultPattern, sessions, c.merged), c.expected) << c.sources.size();
  }
}

TEST(ExpandPattern, DateTokenIsTheSmallestTimestampText) {
  std::vector<Session> two{with_source("x", {"2025-01-01", std::nullopt, ""}),
                           with_source("y", {"2024-03-05T10:00:00Z"})};
  EXPECT_EQ(expand("{date}", two), "2024-03-05");
  EXPECT_EQ(expand("{date}", {with_source("x", {"1709632800"})}), "2025-01-31");
  EXPECT_EQ(expand("{date}", {with_source("x", {"2024-3-5 10:00"})}), "2024-3-5_1");
  EXPECT_EQ(expand("{date}", {with_source("x")}), "2025-01-31");
  // Ten characters, not ten bytes: the third hyphen is the tenth character.
  EXPECT_EQ(expand("{date}", {with_source("x", {"\xC3\xA9\xC3\xA9-\xC3\xA9\xC3\xA9-\xC3\xA9\xC3\xA9\xC3\xA9-x"})}),
            "2025-01-31");
}

TEST(ExpandPattern, CleaningAndTokens) {
  std::vector<Session> one{with_source("copilot-chat")};
  const std::pair<const char*, const char*> cases[] = {
      {"***", "quorvel_export"},
      {"-_-", "quorvel_export"},
      {"", "quorvel_export"},
      {"my export {Source}", "my_export_Source"},
      {"caf\xC3\xA9 {source}", "caf_copilot-chat"},
      {"a/b_{exported}", "a_b_2025-01-31_14-05"},
      {".hidden_{source}", "hidden_copilot-chat"},
      {"rel1.2_{source}", "rel1.2_copilot-chat"},
      {"{time}{exported}", "2025-01-31_14-052025-01-31_14-05"},
      {"..\\..\\{source}", "copilot-chat"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(expand(pattern, one), expected) << pattern;
}

TEST(ExpandPattern, TokensAreReplacedInOrder) {
  // A source key that reads "{date}" is itself replaced by the date token.
  EXPECT_EQ(expand("{source}", {with_source("{date}", {"2024-03-05T10:00:00Z"})}), "2024-03-05");
  // A replaced value is not scanned again for the same token.
  EXPECT_EQ(expand("{source}", {with_source("{SOURCE}")}), "source");
}

TEST(ExpandPattern, TimeFormat) {
  std::vector<Session> one{with_source("x")};
  EXPECT_EQ(expand("{time}", one, false, ""), "2025-01-31_14-05");
  EXPECT_EQ(expand("{time}", one, false, "%H%M%S"), "140509");
  EXPECT_EQ(expand("{time}", one, false, "%Y"), "2025");
  // A format strftime cannot take falls back to the default.
  EXPECT_EQ(detail::format_time(moment(), std::string_view("%Y\0", 3)), "2025-01-31_14-05");
}

// A base is taken by any file or folder a format writes for it, or its run
// log; the number goes before the suffix the writers cut at; the claim on
// the run log's name holds it against an export starting at the same time.
TEST(ReserveBasename, SkipsEveryNameAnEarlierExportUsed) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "x"},
      {{"x.jsonl"}, "x_2"},
      {{"x.md"}, "x_2"},
      {{"x/"}, "x_2"},  // the per-session folder
      {{"x_memory/"}, "x_2"},
      {{"x.log"}, "x_2"},
      {{"README.txt", "x.csv", "x_2.openai.json", "x_3.log"}, "x_4"},
      {{"screenshots/", "other.json", "x_2.json"}, "x"},
  };
  for (const auto& [present, want] : cases) {
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    for (const auto& name : present) {
      if (name.ends_with("/")) {
        fs::create_directories(tmp / name);
      } else {
        testing::write_file(tmp / name, "earlier");
      }
    }
    platform::Reservation held;
    EXPECT_EQ(reserve_basename(tmp.path(), "x", held), want) << present.size();
    EXPECT_TRUE(fs::is_regular_file(tmp / (want + ".log")));
  }

  fs::remove_all(tmp.path());
  fs::create_directories(tmp.path());
  testing::write_file(tmp / "rel1.json", "earlier");  // what base rel1.2_x writes its JSON to
  platform::Reservation first, second, third;
  EXPECT_EQ(reserve_basename(tmp.path(), "rel1.2_x", first), "rel1_2.2_x");
  EXPECT_EQ(reserve_basename(tmp.path(), "rel1.2_x", second), "rel1_3.2_x");
  second.release();
  EXPECT_FALSE(fs::exists(tmp / "rel1_3.2_x.log"));
  EXPECT_EQ(reserve_basename(tmp.path(), "rel1.2_x", third), "rel1_3.2_x");
  EXPECT_THROW(reserve_basename(tmp / "missing", "x", third), std::system_error);
}

}  // namespace
}  // namespace quorvel::provenance
