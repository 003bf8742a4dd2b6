// How long the agents keep their history before they delete it, as their
// documented settings say, so that a sync can warn before a gap loses chats.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace quorvel::sources {

// One documented setting that deletes history: where it lives below the home
// folder, its key (a number of days) and what the tool does when unset.
struct RetentionRule {
  std::string_view tool;
  std::string_view settings;  // below the home folder
  std::string_view key;
  double default_days;
  std::string_view deletes;  // what goes, in a few words
};

std::span<const RetentionRule> retention_rules();

struct Retention {
  const RetentionRule* rule;
  double days;
  bool from_settings;  // false: the tool's default
  std::filesystem::path settings;
};

// The periods in force for the tools present under the home folder (a tool
// whose settings folder is absent is not installed for this person). A
// settings file that cannot be read, or a value that is not a number, counts
// as the default: deletion still happens then.
std::vector<Retention> retention_periods(const std::filesystem::path& home, json::Reader& reader);

// "Claude Code deletes transcripts older than 30 days (cleanupPeriodDays, its default)".
std::string describe(const Retention& retention);

}  // namespace quorvel::sources
