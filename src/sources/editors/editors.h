// Installed VS Code-family editors and whether they are running.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"

namespace quorvel::sources {

// One detected editor.
struct EditorInstall {
  std::string name;                        // the editor key, used as the editor label of its records
  std::string display;                     // the name shown to the user
  std::filesystem::path user_dir;          // holds workspaceStorage and globalStorage
  std::vector<std::string> process_names;  // tried in order by which_running
};

// One row of the table of supported editors.
struct EditorSpec {
  std::string_view key;
  std::string_view display;
  std::vector<std::string_view> folders;  // under the base folder, tried in order
  std::vector<std::string_view> process_names;
};

// The supported editors, in the order of detection.
const std::vector<EditorSpec>& editor_table();

// Where editors keep their per-user folders on the given system.
std::filesystem::path editor_base_dir(platform::Os os);

// The installed editors, in table order; empty when none is found.
std::vector<EditorInstall> find_editors();

// Runs a process-listing tool (never through a shell) and gives its result.
using ToolRunner = std::function<platform::ProcessResult(const std::vector<std::string>& argv)>;

// Runs the tool with standard output captured and standard error discarded.
platform::ProcessResult run_listing_tool(const std::vector<std::string>& argv);

// Display names of the given editors that have a running process, in the
// given order. A tool that is missing or fails means "not running".
std::vector<std::string> which_running(const std::vector<EditorInstall>& editors,
                                       const ToolRunner& run = run_listing_tool);

}  // namespace quorvel::sources
