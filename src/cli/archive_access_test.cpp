/*
 * Checks GoneSessions with twelve sessions, of which s5 has no gone time. Eleven are counted, the
 * first ten gone ones are named in order, and s12 is left to "and 1 more". s1's title with markup
 * is printed literally, s2 takes the first line of its first user turn as its title, and the rest
 * fall back to "session sN".
 */
#include "cli/archive_access.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

TEST(GoneSessions, NamesTheFirstTenAndCountsTheRest) {
  GoneSessions gone;
  for (int i = 1; i <= 12; ++i) {
    Session s;
    s.source = "codex-cli";
    s.session_id = fmt::format("s{}", i);
    if (i == 1) s.title = "[bold]Fix the build[/bold]";  // shown as written, not as markup
    if (i == 2) s.turns.push_back(Turn{"user", "How do I rotate logs?\nmore", {}, {}, {}});
    if (i != 5) s.gone_since = fmt::format("2026-03-{:02}T10:00:00Z", i);
    gone.add(s);
  }
  EXPECT_EQ(gone.count(), 11u);
  // The console writes into sink, so the printed text can be compared exactly.
  std::string sink;
  term::Console out(&sink, false, 200);
  gone.print(out);
  EXPECT_EQ(sink,
            "  [bold]Fix the build[/bold] (codex-cli, gone since 2026-03-01)\n"
            "  How do I rotate logs? (codex-cli, gone since 2026-03-02)\n"
            "  session s3 (codex-cli, gone since 2026-03-03)\n"
            "  session s4 (codex-cli, gone since 2026-03-04)\n"
            "  session s6 (codex-cli, gone since 2026-03-06)\n"
            "  session s7 (codex-cli, gone since 2026-03-07)\n"
            "  session s8 (codex-cli, gone since 2026-03-08)\n"
            "  session s9 (codex-cli, gone since 2026-03-09)\n"
            "  session s10 (codex-cli, gone since 2026-03-10)\n"
            "  session s11 (codex-cli, gone since 2026-03-11)\n"
            "  and 1 more\n");
}

}  // namespace
}  // namespace quorvel::cli
