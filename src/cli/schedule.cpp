#include "cli/schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include "platform/staged_file.h"

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

// A few minutes past the hour, so that every machine's sync does not start
// on the same second as everything else scheduled "hourly".
constexpr auto kFrequencies = std::to_array<Frequency>({
    {"hourly", "*-*-* *:17:00", "17 * * * *"},
    {"daily", "*-*-* 03:17:00", "17 3 * * *"},
});

// Paths come from the person (--archive) and from where the program lies:
// anything that cannot stand in one line is refused rather than bent.
void refuse_line_breaks(std::string_view arg) {
  if (std::any_of(arg.begin(), arg.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    throw std::runtime_error("cannot schedule a command whose path holds a line break or another control character");
  }
}

// systemd reads a double-quoted word with C escapes, expands % specifiers
// and $ variables in it; every one of them is made literal.
std::string unit_word(std::string_view arg) {
  refuse_line_breaks(arg);
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// POSIX shell single quotes; cron itself ends the command at a bare %.
std::string cron_word(std::string_view arg) {
  refuse_line_breaks(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '%') {
      out += "\\%";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> sync_argv(const SyncCommand& command) {
  std::vector<std::string> argv{command.program.string(), "sync", "--quiet", "--archive", command.archive.string()};
  argv.insert(argv.end(), command.extra_args.begin(), command.extra_args.end());
  return argv;
}

void write_whole(const fs::path& path, std::string_view text) {
  platform::StagedFile file;
  int err = file.open(path);
  if (err == 0) err = file.write(text);
  if (err == 0) err = file.commit();
  if (err != 0) {
    throw std::runtime_error(
        fmt::format("could not write {}: {}", path.string(), std::generic_category().message(err)));
  }
}

bool systemctl(const Runner& run, std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  const platform::ProcessResult result = run(args);
  return result.started && result.status == 0;
}

}  // namespace

std::span<const Frequency> frequencies() { return kFrequencies; }

const Frequency* find_frequency(std::string_view word) {
  auto it = std::find_if(kFrequencies.begin(), kFrequencies.end(), [&](const Frequency& f) { return f.word == word; });
  return it == kFrequencies.end() ? nullptr : &*it;
}

UnitFiles unit_files(const Frequency& frequency, const SyncCommand& command) {
  std::string exec;
  for (const std::string& arg : sync_argv(command)) {
    if (!exec.empty()) exec += ' ';
    exec += unit_word(arg);
  }
  UnitFiles units;
  units.service = fmt::format(
      "[Unit]\n"
      "Description=Quorvel: keep AI chat history in the archive\n"
      "Documentation=man:quorvel(1)\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={}\n"
      // A background copy should never make the desktop wait.
      "Nice=10\n"
      "IOSchedulingClass=idle\n",
      exec);
  units.timer = fmt::format(
      "[Unit]\n"
      "Description=Quorvel sync, {}\n"
      "Documentation=man:quorvel(1)\n"
      "\n"
      "[Timer]\n"
      "OnCalendar={}\n"
      // A laptop that was asleep at the hour syncs when it wakes.
      "Persistent=true\n"
      "RandomizedDelaySec=5min\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      frequency.word, frequency.on_calendar);
  return units;
}

std::string crontab_line(const Frequency& frequency, const SyncCommand& command) {
  std::string line(frequency.cron_fields);
  for (const std::string& arg : sync_argv(command)) {
    line += ' ';
    line += cron_word(arg);
  }
  return line;
}

fs::path systemd_user_dir(const EnvLookup& env) {
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute()) {
    return fs::path(*config) / "systemd" / "user";
  }
  return fs::path(env("HOME").value_or("")) / ".config" / "systemd" / "user";
}

ScheduleOutcome schedule_sync(const Frequency& frequency, const SyncCommand& command, const fs::path& dir,
                              const Runner& run) {
  const UnitFiles units = unit_files(frequency, command);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(fmt::format("could not make {}: {}", dir.string(), ec.message()));
  ScheduleOutcome outcome;
  for (const auto& [name, text] : {std::pair{kServiceName, &units.service}, std::pair{kTimerName, &units.timer}}) {
    write_whole(dir / name, *text);
    outcome.written.push_back(dir / name);
  }
  outcome.enabled = systemctl(run, {"daemon-reload"}) && systemctl(run, {"enable", "--now", std::string(kTimerName)});
  if (!outcome.enabled) outcome.crontab = crontab_line(frequency, command);
  return outcome;
}

ScheduleOutcome unschedule_sync(const fs::path& dir, const Runner& run) {
  ScheduleOutcome outcome;
  // Disabling first stops a timer that is loaded; it fails harmlessly when
  // none is, or when there is no user systemd to ask.
  outcome.enabled = systemctl(run, {"disable", "--now", std::string(kTimerName)});
  for (std::string_view name : {kTimerName, kServiceName}) {
    std::error_code ec;
    if (fs::remove(dir / name, ec)) outcome.written.push_back(dir / name);
  }
  if (outcome.enabled) systemctl(run, {"daemon-reload"});
  return outcome;
}

}  // namespace quorvel::cli
