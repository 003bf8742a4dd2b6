#include "term/live.h"

#include <gtest/gtest.h>

#include <atomic>

#include "model/text.h"

namespace quorvel::term {
namespace {

// A clock that stands still unless moved: the tests do not depend on how
// fast the machine runs them.
struct StillClock {
  std::atomic<long long> seconds{0};  // the display thread reads it too
  Progress::Clock clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
  }
};

TEST(Live, OffATerminalSpinnerIsSilentAndProgressPrintsItsFinalStateOnce) {
  std::string shown;
  Console out(&shown, false, 100);
  StillClock time;
  {
    Status s("[cyan]Scanning...[/cyan]", out);
    s.update("x");
  }
  EXPECT_EQ(shown, "");
  {
    Progress p("Scanning targets...", 3, out, time.clock());
    p.set_description("Scanning [cyan]a\\[1][/cyan]");
    p.advance();
    p.advance(5);
    time.seconds += 3725;
  }
  std::string bar;
  for (int i = 0; i < 40; ++i) bar += "━";
  EXPECT_EQ(shown, "✓ Scanning a[1] " + bar + " 3/3 1:02:05\n");
}

// A live line that wraps cannot be redrawn in place: the bar gives way to
// the note, down to a quarter of its width.
TEST(Live, ProgressKeepsToTheWidthWithThousandsAndANote) {
  for (int width : {60, 100}) {
    std::string shown;
    Console out(&shown, false, width);
    StillClock time;
    {
      Progress p("Writing", 30001, out, time.clock());
      p.set_note([] { return std::string("md 2/7 · 30,001/30,001 sessions · 12.3 MB"); });
      p.advance(30001);
    }
    ASSERT_TRUE(shown.ends_with(" 0:00:00\n")) << shown;
    EXPECT_NE(shown.find(" 30,001/30,001 md 2/7 · 30,00"), std::string::npos) << shown;
    // A narrow line cuts the note.
    EXPECT_EQ(shown.find("30,001 sessions · 12.3 MB 0:00:00") != std::string::npos, width == 100) << shown;
    EXPECT_LT(static_cast<int>(char_count(shown)) - 1, width) << shown;
  }
}

TEST(Live, ElapsedTime) {
  EXPECT_EQ(format_elapsed(std::chrono::seconds(0)), "0:00:00");
  EXPECT_EQ(format_elapsed(std::chrono::seconds(3725)), "1:02:05");
}

}  // namespace
}  // namespace quorvel::term
