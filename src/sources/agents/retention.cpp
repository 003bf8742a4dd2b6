/*
 * Works out, for each retention rule whose settings folder exists under home, how many days of
 * history the tool keeps. The value comes from the settings file when that holds a finite number
 * under the rule's key, and from the rule's default otherwise. describe turns one result into a
 * sentence. kRules is the one table that both retention_rules and retention_periods read.
 */
#include "sources/agents/retention.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <system_error>

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// Only settings whose deleting is documented by the tool; a guess here would
// scare people about history that is in fact kept.
constexpr auto kRules = std::to_array<RetentionRule>({
    {"Claude Code", ".claude/settings.json", "cleanupPeriodDays", 30, "transcripts"},
});

}  // namespace

std::span<const RetentionRule> retention_rules() { return kRules; }

std::vector<Retention> retention_periods(const fs::path& home, json::Reader& reader) {
  std::vector<Retention> out;
  for (const RetentionRule& rule : kRules) {
    const fs::path settings = home / rule.settings;
    std::error_code ec;
    // An absent folder, or an error reported through ec, skips the rule, because the tool counts
    // as not installed.
    if (!fs::is_directory(settings.parent_path(), ec)) continue;
    // Starts at the default, so any failure below leaves the default with from_settings false.
    Retention r{&rule, rule.default_days, false, settings};
    if (fs::is_regular_file(settings, ec)) {
      // A missing key, a string such as "7", or a broken file all give no number here (the tests
      // check each case), so the default stays.
      if (auto days = json::number(json::get(reader.parse_file(settings, 1 << 20), rule.key));
          days && std::isfinite(*days)) {
        // Negative values clamp to zero and still count as set: -3 becomes 0. NaN and infinity
        // were already rejected by isfinite.
        r.days = std::max(0.0, *days);
        r.from_settings = true;
      }
    }
    out.push_back(r);
  }
  return out;
}

std::string describe(const Retention& retention) {
  const RetentionRule& rule = *retention.rule;
  // {:g} prints 30.0 as "30" and 7.5 as "7.5". The "s" is dropped only when days is exactly 1.
  return fmt::format("{} deletes {} older than {:g} day{} ({}{})", rule.tool, rule.deletes, retention.days,
                     retention.days == 1 ? "" : "s", rule.key, retention.from_settings ? "" : ", its default");
}

}  // namespace quorvel::sources
