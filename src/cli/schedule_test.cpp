/*
 * Checks that the scheduling code carries every argument of a sync command through unchanged,
 * whether it ends up in a systemd unit or in a crontab line. kAwkward holds spaces, %, $, quotes
 * and a backslash, and expected_argv is the word list it must come back as. Other tests cover
 * refusing control characters, checking the units with systemd-analyze when it is installed, and
 * writing, enabling and removing the units through a recording runner. The rest cover falling back
 * to a crontab line when systemctl fails and choosing the unit folder from XDG_CONFIG_HOME or
 * HOME.
 */
#include "cli/schedule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Paths a person may really have, and the characters that mean something
// to systemd or to cron and the shell.
const SyncCommand kAwkward{
    "/opt/my tools/quorvel", "/home/me/100% mine/it's $HOME \"arch\"\\.sqlite", {"--source", "claude-code"}};

// The words sync_argv must build from kAwkward: the program, the fixed "sync --quiet --archive",
// the archive, then the extra arguments in their order.
std::vector<std::string> expected_argv() {
  return {"/opt/my tools/quorvel",
          "sync",
          "--quiet",
          "--archive",
          "/home/me/100% mine/it's $HOME \"arch\"\\.sqlite",
          "--source",
          "claude-code"};
}

// Reads a whole file so a unit on disk can be compared with the text unit_files builds.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Schedule, CrontabLineGivesTheShellTheSameWords) {
  const std::string line = crontab_line(*find_frequency("daily"), kAwkward);
  ASSERT_TRUE(line.starts_with("17 3 * * * ")) << line;
  // Drops the daily frequency's five cron fields and the space after them, leaving only the quoted
  // command.
  std::string command = line.substr(std::string_view("17 3 * * * ").size());
  // What cron does before handing the line to sh: \% becomes %, and a bare
  // % would have ended the command.
  for (size_t at = 0; (at = command.find('%', at)) != std::string::npos; ++at) {
    // Every % must follow a backslash. Erasing that backslash moves the % back one place, and the
    // ++at then resumes just after it, so no character is looked at twice.
    ASSERT_TRUE(at > 0 && command[at - 1] == '\\') << "bare % in " << line;
    command.erase(at - 1, 1);
  }
  // set -- makes sh split the command into words as cron would hand them over, and printf prints
  // one word per line. A quoting error therefore shows up as a split or merged word in the
  // captured stdout.
  const auto result = platform::run_process({"sh", "-c", "set -- " + command + "; printf '%s\\n' \"$@\""}, std::nullopt,
                                            platform::Stream::Capture, platform::Stream::Inherit);
  ASSERT_TRUE(result.started);
  std::string want;
  for (const auto& arg : expected_argv()) want += arg + "\n";
  EXPECT_EQ(result.output, want);
}

TEST(Schedule, UnitsRunTheSyncOnTheCalendar) {
  const UnitFiles units = unit_files(*find_frequency("hourly"), kAwkward);
  EXPECT_NE(units.service.find("ExecStart=\"/opt/my tools/quorvel\" \"sync\" \"--quiet\" \"--archive\" "
                               "\"/home/me/100%% mine/it's $$HOME \\\"arch\\\"\\\\.sqlite\" \"--source\""),
            std::string::npos)
      << units.service;
  // Persistent=true must come directly after OnCalendar, as unit_files writes them.
  EXPECT_NE(units.timer.find("OnCalendar=*-*-* *:17:00\nPersistent=true\n"), std::string::npos) << units.timer;
  EXPECT_NE(units.timer.find("WantedBy=timers.target"), std::string::npos);
}

TEST(Schedule, ALineBreakInAPathIsRefused) {
  // A newline in the archive path makes both builders throw through refuse_line_breaks before any
  // text is returned.
  const SyncCommand broken{"/usr/bin/quorvel", "/tmp/a\nb.sqlite", {}};
  EXPECT_THROW(unit_files(*find_frequency("daily"), broken), std::runtime_error);
  EXPECT_THROW(crontab_line(*find_frequency("daily"), broken), std::runtime_error);
}

TEST(Schedule, SystemdAcceptsTheUnits) {
  // Skipped when the program cannot be started or exits non-zero.
  const auto probe = platform::run_process({"systemd-analyze", "--version"}, std::nullopt, platform::Stream::Discard,
                                           platform::Stream::Discard);
  if (!probe.started || probe.status != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir tmp;
  // verify wants the program to exist; a real one with an odd name.
  const fs::path program = tmp / "bin dir/quorvel";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  // The % in the archive name makes systemd itself parse a %% escape.
  const SyncCommand command{program, tmp / "100% mine.sqlite", {}};
  for (const Frequency& frequency : frequencies()) {
    const UnitFiles units = unit_files(frequency, command);
    testing::write_file(tmp / "units" / kServiceName, units.service);
    testing::write_file(tmp / "units" / kTimerName, units.timer);
    // --man=no keeps verify from looking up the man page named in Documentation=; both units are
    // checked together since the timer starts the service.
    const auto result =
        platform::run_process({"systemd-analyze", "verify", "--man=no", (tmp / "units" / kServiceName).string(),
                               (tmp / "units" / kTimerName).string()},
                              std::nullopt, platform::Stream::Capture, platform::Stream::Capture);
    EXPECT_EQ(result.status, 0) << frequency.word << ": " << result.output;
  }
}

// A stand-in for systemctl that records what it was asked.
struct FakeSystemctl {
  // With works false every call reports not started and status -1, which schedule.cpp's systemctl
  // helper treats as failure.
  bool works = true;
  std::vector<std::string> calls;
  // The lambda captures this, so the object must outlive each Runner it hands out; calls from
  // every runner pile up in one list.
  Runner runner() {
    return [this](const std::vector<std::string>& argv) {
      std::string call;
      // Joins argv with single spaces so a call can be compared as one command line.
      for (const auto& a : argv) call += (call.empty() ? "" : " ") + a;
      calls.push_back(call);
      platform::ProcessResult r;
      r.started = works;
      r.status = works ? 0 : -1;
      return r;
    };
  }
};

TEST(Schedule, WritesEnablesAndRemoves) {
  TempDir tmp;
  const fs::path dir = tmp / "config/systemd/user";
  FakeSystemctl systemctl;
  // The nested folder does not exist yet; schedule_sync creates it before writing.
  const auto done = schedule_sync(*find_frequency("daily"), kAwkward, dir, systemctl.runner());
  EXPECT_TRUE(done.enabled);
  EXPECT_FALSE(done.crontab);
  EXPECT_EQ(read(dir / kTimerName), unit_files(*find_frequency("daily"), kAwkward).timer);
  // The reload comes first, and enable is only asked for after the reload succeeded.
  EXPECT_EQ(systemctl.calls, (std::vector<std::string>{"systemctl --user daemon-reload",
                                                       "systemctl --user enable --now quorvel-sync.timer"}));

  // The same recorder is reused; written counts the files actually removed, here both units.
  const auto gone = unschedule_sync(dir, systemctl.runner());
  EXPECT_EQ(gone.written.size(), 2u);
  EXPECT_FALSE(fs::exists(dir / kServiceName));
  EXPECT_FALSE(fs::exists(dir / kTimerName));
}

TEST(Schedule, WithoutSystemdTheCrontabLineIsGiven) {
  TempDir tmp;
  FakeSystemctl systemctl;
  // The failing daemon-reload short-circuits the &&, so enable is never asked for and the crontab
  // line is filled in instead.
  systemctl.works = false;
  const auto done = schedule_sync(*find_frequency("hourly"), kAwkward, tmp.path(), systemctl.runner());
  EXPECT_FALSE(done.enabled);
  ASSERT_TRUE(done.crontab);
  EXPECT_EQ(*done.crontab, crontab_line(*find_frequency("hourly"), kAwkward));
}

TEST(Schedule, UserDirFollowsXdgConfigHome) {
  // Builds an EnvLookup from a map; names not in the map give nullopt.
  auto env = [](std::map<std::string, std::string> vars) -> EnvLookup {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // Without XDG_CONFIG_HOME the folder is HOME/.config/systemd/user.
  EXPECT_EQ(systemd_user_dir(env({{"HOME", "/home/me"}})), "/home/me/.config/systemd/user");
  EXPECT_EQ(systemd_user_dir(env({{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "/cfg"}})), "/cfg/systemd/user");
  // A relative value is to be ignored, as the base-directory rules say.
  EXPECT_EQ(systemd_user_dir(env({{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "rel"}})), "/home/me/.config/systemd/user");
}

}  // namespace
}  // namespace quorvel::cli
