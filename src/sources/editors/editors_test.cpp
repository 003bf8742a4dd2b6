/*
 * Tests editor detection and the running-process check. find_editors runs under a temporary home
 * set through ScopedEnv and ScopedOs, so only folders the tests create are seen. which_running
 * gets a FakeTool that records every argument list and answers by the last argument, which lets
 * tests count calls and choose outcomes. A last test spawns a renamed copy of sleep to try the
 * real pgrep, then empties PATH so that no listing tool can start.
 */
#include "sources/editors/editors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

// posix_spawn takes the environment to pass to the child, and this declaration gives access to the
// current one.
extern char** environ;

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using platform::Os;
using platform::ProcessResult;
using quorvel::testing::ScopedEnv;
using quorvel::testing::ScopedOs;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the keys of the found installs, in order, for compact comparisons.
std::vector<std::string> names(const std::vector<EditorInstall>& editors) {
  std::vector<std::string> out;
  for (const auto& e : editors) out.push_back(e.name);
  return out;
}

// Only a folder with a User entry under ~/.config counts; Cursor has none and is left out.
TEST(FindEditors, LinuxBaseFolderNeedsTheUserEntry) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedOs os(Os::Linux);
  fs::create_directories(home / ".config/Code/User");
  fs::create_directories(home / ".config/Cursor");  // no User: not installed
  auto found = find_editors();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "vscode");
  EXPECT_EQ(found[0].display, "VS Code");
  EXPECT_EQ(found[0].user_dir, home / ".config/Code/User");
  EXPECT_THAT(found[0].process_names, ElementsAre("Code", "Code.exe", "code"));
}

TEST(FindEditors, FollowsTableOrderAndCountsAFileNamedUser) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedOs os(Os::Linux);
  // Created in reverse table order; the result still follows the table.
  write_file(home / ".config/Trae/User", "not a folder");
  fs::create_directories(home / ".config/Windsurf/User");
  fs::create_directories(home / ".config/Cursor/User");
  fs::create_directories(home / ".config/Code - Insiders/User");
  fs::create_directories(home / ".config/Code/User");
  EXPECT_THAT(names(find_editors()), ElementsAre("vscode", "vscode-insiders", "cursor", "windsurf", "trae"));
}

// HOME and USERPROFILE both point at the temporary home, so the base folder comes from it on
// either system.
TEST(FindEditors, MacOSAndWindowsBaseFolders) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv up("USERPROFILE", home.path().string());
  {
    ScopedOs os(Os::MacOS);
    fs::create_directories(home / "Library/Application Support/Cursor/User");
    auto found = find_editors();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].display, "Cursor");
    EXPECT_EQ(found[0].user_dir, home / "Library/Application Support/Cursor/User");
  }
  ScopedOs os(Os::Windows);
  fs::create_directories(home / "AppData/Roaming/Windsurf/User");
  {
    // An unset APPDATA and an empty one both fall back to home/AppData/Roaming.
    ScopedEnv appdata("APPDATA", std::nullopt);
    EXPECT_THAT(names(find_editors()), ElementsAre("windsurf"));
  }
  {
    // An empty APPDATA must not turn the base into the current directory.
    ScopedEnv appdata("APPDATA", "");
    EXPECT_THAT(names(find_editors()), ElementsAre("windsurf"));
  }
  TempDir roaming;
  fs::create_directories(roaming / "Trae/User");
  // A non-empty APPDATA replaces that fallback entirely, so the Windsurf folder under home is no
  // longer seen.
  ScopedEnv appdata("APPDATA", roaming.path().string());
  auto found = find_editors();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "trae");
  EXPECT_EQ(found[0].user_dir, roaming / "Trae/User");
}

TEST(FindEditors, NothingInstalled) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedOs os(Os::Linux);
  EXPECT_THAT(find_editors(), IsEmpty());
}

// Builds every table row as an install with a placeholder user_dir, so which_running sees all
// thirteen process names (3+2+3+3+2).
std::vector<EditorInstall> all_editors() {
  std::vector<EditorInstall> out;
  for (const auto& row : editor_table()) {
    EditorInstall e{std::string(row.key), std::string(row.display), "/nowhere", {}};
    for (auto p : row.process_names) e.process_names.emplace_back(p);
    out.push_back(std::move(e));
  }
  return out;
}

// A stand-in for pgrep/tasklist that records each call.
struct FakeTool {
  std::vector<std::vector<std::string>> calls;
  std::function<ProcessResult(const std::string& name)> answer;
  // The lambda captures this, so the FakeTool must outlive the runner it returns. answer receives
  // argv.back(): the bare name for pgrep, or the IMAGENAME filter for tasklist.
  ToolRunner runner() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return answer(argv.back());
    };
  }
};

// found is a started tool with status 0 and the given output; not_found is status 1 with no
// output.
ProcessResult found(std::string output) { return {true, 0, std::move(output)}; }
ProcessResult not_found() { return {true, 1, ""}; }

TEST(WhichRunning, PgrepExactNameOnLinux) {
  ScopedOs os(Os::Linux);
  FakeTool tool;
  tool.answer = [](const std::string& name) {
    if (name == "code") return found("4242\n");
    if (name == "Code - Insiders") return found("17\n");
    if (name == "Cursor") return found(" \n\t");                    // only white space: not running
    if (name == "windsurf") return ProcessResult{true, 2, "99\n"};  // failed: not running
    return not_found();
  };
  // VS Code's Code and Code.exe miss and code is found, so its third call is code. Insiders
  // matches on its first name. Cursor's blank output and windsurf's status 2 do not count.
  EXPECT_THAT(which_running(all_editors(), tool.runner()), ElementsAre("VS Code", "VS Code Insiders"));
  // Thirteen names, less the Insiders' second one, never tried.
  ASSERT_EQ(tool.calls.size(), 12u);
  EXPECT_THAT(tool.calls[0], ElementsAre("pgrep", "-x", "Code"));
  EXPECT_THAT(tool.calls[2], ElementsAre("pgrep", "-x", "code"));
}

TEST(WhichRunning, StopsAtTheFirstRunningName) {
  ScopedOs os(Os::Linux);
  FakeTool tool;
  tool.answer = [](const std::string&) { return found("1\n"); };
  EXPECT_THAT(which_running(all_editors(), tool.runner()),
              ElementsAre("VS Code", "VS Code Insiders", "Cursor", "Windsurf", "Trae"));
  EXPECT_EQ(tool.calls.size(), 5u);  // one name tried per editor
}

TEST(WhichRunning, ToolThatCannotStartMeansNotRunning) {
  ScopedOs os(Os::Linux);
  FakeTool tool;
  tool.answer = [](const std::string&) { return ProcessResult{false, -1, ""}; };
  EXPECT_THAT(which_running(all_editors(), tool.runner()), IsEmpty());
  // Nothing ever starts, so all 13 names are tried.
  EXPECT_EQ(tool.calls.size(), 13u);
}

TEST(WhichRunning, TasklistCaseInsensitiveSubstringOnWindows) {
  ScopedOs os(Os::Windows);
  FakeTool tool;
  tool.answer = [](const std::string& filter) {
    if (filter == "IMAGENAME eq Cursor.exe") {
      // The upper-case CURSOR.EXE still matches Cursor.exe because both sides are lowered before
      // the search.
      return found("\r\nImage Name   PID\r\n=====\r\nCURSOR.EXE   1234 Console\r\n");
    }
    // tasklist says so with status 0 when nothing matches.
    return found("INFO: No tasks are running which match the specified criteria.\r\n");
  };
  // Cursor's first name gets the no-match text, and only its second, Cursor.exe, matches. No other
  // editor's name occurs in the INFO line.
  EXPECT_THAT(which_running(all_editors(), tool.runner()), ElementsAre("Cursor"));
  ASSERT_FALSE(tool.calls.empty());
  EXPECT_THAT(tool.calls[0], ElementsAre("tasklist", "/FI", "IMAGENAME eq Code"));
}

TEST(WhichRunning, RealPgrepFindsAProcessByExactName) {
  ScopedOs os(Os::Linux);
  TempDir dir;
  // A process name of our own (at most 15 characters) keeps the test
  // independent of what else runs on the machine.
  const std::string name = "qvedt" + std::to_string(getpid() % 1000000);
  // Copying sleep under the new name makes pgrep -x see that name as the process name.
  fs::copy_file("/bin/sleep", dir / name);
  const std::string program = (dir / name).string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  // The first name is not expected to be running, so a result shows that the second one was tried.
  EditorInstall editor{"probe", "Probe", dir.path(), {"qv-not-running", name}};
  std::vector<std::string> result;
  // The loop polls up to 50 times, 20 ms apart, about one second in all, since pgrep may not see
  // the new child at once.
  for (int i = 0; i < 50 && result.empty(); ++i) {
    result = which_running({editor});
    if (result.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is killed and reaped before the assertion, so a failure does not leave it running.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_THAT(result, ElementsAre("Probe"));

  // With pgrep missing from the search path nothing counts as running.
  TempDir empty;
  // ScopedEnv puts PATH back when the test ends.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_THAT(which_running(all_editors()), IsEmpty());
}

}  // namespace
}  // namespace quorvel::sources
