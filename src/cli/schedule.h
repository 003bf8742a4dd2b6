// `quorvel sync --schedule`: a systemd user timer that runs the sync, or,
// where the user's systemd cannot be reached, the crontab line that does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace quorvel::cli {

// How often a scheduled sync runs: the word the flag takes, the timer's
// calendar expression and the same time as crontab fields.
struct Frequency {
  std::string_view word;
  std::string_view on_calendar;
  std::string_view cron_fields;
};

std::span<const Frequency> frequencies();
const Frequency* find_frequency(std::string_view word);

// What the scheduled run executes: the program and its arguments after
// `sync` (the archive is always named, since a timer does not see the
// shell's environment).
struct SyncCommand {
  std::filesystem::path program;
  std::filesystem::path archive;
  std::vector<std::string> extra_args;
};

struct UnitFiles {
  std::string service;
  std::string timer;
};

UnitFiles unit_files(const Frequency& frequency, const SyncCommand& command);

// One line for `crontab -e`, with every argument quoted for the shell and
// every % escaped (cron turns a bare % into a newline).
std::string crontab_line(const Frequency& frequency, const SyncCommand& command);

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
std::filesystem::path systemd_user_dir(const EnvLookup& env);

inline constexpr std::string_view kServiceName = "quorvel-sync.service";
inline constexpr std::string_view kTimerName = "quorvel-sync.timer";

// Runs a program; replaceable so that tests need no systemd.
using Runner = std::function<platform::ProcessResult(const std::vector<std::string>&)>;

struct ScheduleOutcome {
  std::vector<std::filesystem::path> written;  // or removed, for unschedule
  bool enabled = false;                        // systemctl --user took the change
  std::optional<std::string> crontab;          // the line to add when it did not
};

// Writes the two units (each whole or not at all) and enables the timer.
// Throws std::runtime_error when a unit cannot be written.
ScheduleOutcome schedule_sync(const Frequency& frequency, const SyncCommand& command, const std::filesystem::path& dir,
                              const Runner& run);

// Disables the timer when systemd can be reached and removes both units.
ScheduleOutcome unschedule_sync(const std::filesystem::path& dir, const Runner& run);

}  // namespace quorvel::cli
