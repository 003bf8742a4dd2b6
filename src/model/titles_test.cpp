/*
 * Checks how title_from_text picks and cuts a first line, and how shown_title falls back from the
 * stored title to the first typed user turn, with case tables that pair each input with its
 * expected title.
 */
#include "model/titles.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(TitleFromText, FirstLineCutAtAWord) {
  struct Case {
    std::string text, title;
  };
  const std::string long_words =
      "Please explain how the scheduler decides which pod goes to which node when "
      "several nodes fit";
  // With no blank at all, the cut falls exactly at kMadeTitleChars: 100 x's keep 80, then "…".
  const std::string no_blanks(100, 'x');
  // long_words hits the 80-character limit inside "several"; the last blank sits after "when", 74
  // characters in, above the 60 floor, so the cut lands there.
  const Case cases[] = {
      {"  How do I rebase?\nI tried git rebase -i", "How do I rebase?"},
      {"\n\n  \t", ""},
      {long_words, "Please explain how the scheduler decides which pod goes to which node when\u2026"},
      {no_blanks, std::string(80, 'x') + "\u2026"},
      {"ring the \x07 bell", "ring the \u2407 bell"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_text(c.text), c.title) << c.text;
}

TEST(ShownTitle, StoredTitleElseFirstTypedMessage) {
  Session s;
  // The first turn starts with '<', so first_typed_turn passes it over for the second.
  for (const char* text : {"<command-name>/clear</command-name>", "Fix the flaky test\nlogs follow"}) {
    s.turns.push_back(Turn{.role = "user", .content = text, .timestamp = {}, .model = {}, .images = {}});
  }
  EXPECT_EQ(shown_title(s), "Fix the flaky test");
  // A blank title yields an empty title_from_text result, so the typed turn still wins.
  s.title = "  ";
  EXPECT_EQ(shown_title(s), "Fix the flaky test");
  s.title = "Flaky test hunt";
  EXPECT_EQ(shown_title(s), "Flaky test hunt");
  EXPECT_EQ(shown_title(Session{}), "");
}

}  // namespace
}  // namespace quorvel
