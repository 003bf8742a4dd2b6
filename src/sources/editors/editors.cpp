/*
 * Finds which supported VS Code-family editors are installed and which of them are running.
 * editor_table gives each editor's key, display name, candidate folders and process names.
 * find_editors joins the system's base folder with each candidate folder and User. which_running
 * asks pgrep or tasklist about each install's process names through a replaceable ToolRunner.
 */
#include "sources/editors/editors.h"

#include <system_error>

#include "model/text.h"

namespace quorvel::sources {

namespace fs = std::filesystem;
using platform::Os;

// The table is built once on first use and kept for the life of the program; its row order is the
// order find_editors reports.
const std::vector<EditorSpec>& editor_table() {
  static const std::vector<EditorSpec> kTable = {
      {"vscode", "VS Code", {"Code"}, {"Code", "Code.exe", "code"}},
      {"vscode-insiders", "VS Code Insiders", {"Code - Insiders"}, {"Code - Insiders", "Code - Insiders.exe"}},
      {"cursor", "Cursor", {"Cursor"}, {"Cursor", "Cursor.exe", "cursor"}},
      {"windsurf", "Windsurf", {"Windsurf"}, {"Windsurf", "Windsurf.exe", "windsurf"}},
      {"trae", "Trae", {"Trae"}, {"Trae", "Trae.exe"}},
  };
  return kTable;
}

// Linux breaks out of the switch to the same ~/.config fallback used for any other value.
fs::path editor_base_dir(Os os) {
  fs::path home = platform::home_dir();
  switch (os) {
    case Os::MacOS:
      return home / "Library" / "Application Support";
    case Os::Windows:
      // An empty APPDATA would turn the base into the current directory.
      if (auto appdata = platform::env("APPDATA"); appdata && !appdata->empty()) return fs::path(*appdata);
      return home / "AppData" / "Roaming";
    case Os::Linux:
      break;
  }
  return home / ".config";
}

// For each row, the first folder whose User entry exists wins and the break skips the rest, so an
// editor yields at most one install. An error from exists counts as absent.
std::vector<EditorInstall> find_editors() {
  const fs::path base = editor_base_dir(platform::current_os());
  std::vector<EditorInstall> found;
  for (const auto& row : editor_table()) {
    for (auto folder : row.folders) {
      fs::path candidate = base / folder / "User";
      std::error_code ec;
      // Any kind of entry counts, a plain file named User included.
      if (!fs::exists(candidate, ec)) continue;
      EditorInstall e{std::string(row.key), std::string(row.display), candidate, {}};
      for (auto p : row.process_names) e.process_names.emplace_back(p);
      found.push_back(std::move(e));
      break;
    }
  }
  return found;
}

platform::ProcessResult run_listing_tool(const std::vector<std::string>& argv) {
  return platform::run_process(argv, std::nullopt, platform::Stream::Capture, platform::Stream::Discard);
}

namespace {

// Space, tab through carriage return, and the separator controls 0x1C to 0x1F count as blank.
// pgrep output made only of these means no PID was printed.
bool has_non_space(std::string_view s) {
  for (char c : s) {
    bool space = c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
    if (!space) return true;
  }
  return false;
}

// tasklist exits with status 0 even when nothing matches, so on Windows the answer is a
// case-insensitive search for the name in its output. pgrep -x matches the exact name and exits
// non-zero when there is no match.
bool is_running(std::string_view name, Os os, const ToolRunner& run) {
  if (os == Os::Windows) {
    // The filter is one argument, so the name never meets a shell.
    auto r = run({"tasklist", "/FI", "IMAGENAME eq " + std::string(name)});
    if (!r.started || r.status != 0) return false;
    return ascii_lower(r.output).find(ascii_lower(name)) != std::string::npos;
  }
  auto r = run({"pgrep", "-x", std::string(name)});
  if (!r.started || r.status != 0) return false;
  return has_non_space(r.output);
}

}  // namespace

// Process names are tried in order and the first match stops the search, so each editor's display
// name is added at most once.
std::vector<std::string> which_running(const std::vector<EditorInstall>& editors, const ToolRunner& run) {
  const Os os = platform::current_os();
  std::vector<std::string> running;
  for (const auto& e : editors) {
    for (const auto& name : e.process_names) {
      if (is_running(name, os, run)) {
        running.push_back(e.display);
        break;
      }
    }
  }
  return running;
}

}  // namespace quorvel::sources
