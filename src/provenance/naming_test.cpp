#include "provenance/naming.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvel::provenance
