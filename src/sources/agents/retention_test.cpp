/*
 * Tests retention_periods against a temporary home, with and without the settings folder and file,
 * and checks the sentence describe builds for a set period and a default one.
 */
#include "sources/agents/retention.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::sources {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Each case gets a fresh home with .claude present, so the rule always applies and only the
// settings file varies.
TEST(Retention, SettingsOrTheDefault) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
    double days;
    bool from_settings;
  } cases[] = {
      {"no settings file", nullptr, 30, false},
      {"set", R"({"cleanupPeriodDays": 7})", 7, true},
      {"unset", R"({"model": "x"})", 30, false},
      {"not a number", R"({"cleanupPeriodDays": "7"})", 30, false},
      {"broken file", R"({"cleanupPeriodDays": 7)", 30, false},
      {"negative", R"({"cleanupPeriodDays": -3})", 0, true},
  };
  for (const Case& c : cases) {
    TempDir home;
    std::filesystem::create_directories(home / ".claude");
    // A null settings value means no file is written, which leaves the default.
    if (c.settings) write_file(home / ".claude/settings.json", c.settings);
    json::Reader reader;
    const auto periods = retention_periods(home.path(), reader);
    ASSERT_EQ(periods.size(), 1u) << c.name;
    EXPECT_EQ(periods[0].days, c.days) << c.name;
    EXPECT_EQ(periods[0].from_settings, c.from_settings) << c.name;
  }
}

// Without a .claude folder the rule is skipped entirely, so the result is empty rather than the
// default.
TEST(Retention, AToolThatIsNotThereSaysNothing) {
  TempDir home;
  json::Reader reader;
  EXPECT_TRUE(retention_periods(home.path(), reader).empty());
}

TEST(Retention, Described) {
  TempDir home;
  // No create_directories call here: the expected single result shows that write_file made
  // .claude.
  write_file(home / ".claude/settings.json", R"({"cleanupPeriodDays": 1})");
  json::Reader reader;
  auto periods = retention_periods(home.path(), reader);
  ASSERT_EQ(periods.size(), 1u);
  // One day is singular, and a value taken from the file carries no ", its default".
  EXPECT_EQ(describe(periods[0]), "Claude Code deletes transcripts older than 1 day (cleanupPeriodDays)");
  // The fields are edited directly, so the default wording is checked without writing a second
  // file.
  periods[0].days = 30;
  periods[0].from_settings = false;
  EXPECT_EQ(describe(periods[0]),
            "Claude Code deletes transcripts older than 30 days (cleanupPeriodDays, its default)");
}

}  // namespace
}  // namespace quorvel::sources
