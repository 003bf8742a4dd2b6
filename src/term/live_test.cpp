#include "term/live.h"

#include <gtest/gtest.h>

namespace quorvel::term {
namespace {

TEST(Live, OffATerminalSpinnerIsSilentAndProgressPrintsItsFinalStateOnce) {
  std::string shown;
  Console out(&shown, false, 100);
  {
    Status s("[cyan]Scanning...[/cyan]", out);
    s.update("x");
  }
  EXPECT_EQ(shown, "");
  {
    Progress p("Scanning targets...", 3, out);
    p.set_description("Scanning [cyan]a\\[1][/cyan]");
    p.advance();
    p.advance(5);
  }
  std::string bar;
  for (int i = 0; i < 40; ++i) bar += "━";
  EXPECT_EQ(shown, "✓ Scanning a[1] " + bar + " 3/3 0:00:00\n");
}

TEST(Live, ElapsedTime) {
  EXPECT_EQ(format_elapsed(std::chrono::seconds(0)), "0:00:00");
  EXPECT_EQ(format_elapsed(std::chrono::seconds(3725)), "1:02:05");
}

}  // namespace
}  // namespace quorvel::term
