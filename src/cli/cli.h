// The quorvel command: its grammar, the dispatch to the command handlers,
// and the prompt command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/status.h"
#include "platform/os.h"
#include "platform/process.h"

// CLI11's own namespace.
namespace CLI {  // NOLINT(readability-identifier-naming)
class App;
}  // namespace CLI

namespace quorvel::cli {

// What the command line asked for. `command` is "export", "import", "list", "sync",
// "search", "show", "prompt", "version", "help" or "__complete"; empty when no command word
// was given.
struct Command {
  std::string command;
  std::optional<std::string> file;
  std::optional<std::string> service;
  bool batch = false;
  bool copy = false;
  bool json = false;                                           // list --json
  bool show_version = false;                                   // -V, --version
  bool quiet = false;                                          // -q, --quiet
  ExportFlags flags;                                           // export, list and import flags as typed
  std::optional<std::string> archive;                          // sync and import --archive
  bool to_archive = false;                                     // import --to-archive
  std::optional<std::string> schedule;                         // sync --schedule
  bool check = false;                                          // sync --check
  bool unschedule = false;                                     // sync --unschedule
  bool full = false;                                           // sync --full
  std::vector<std::string> words;                              // help's command; __complete's list and command
  std::vector<std::string> query;                              // search's words
  std::vector<std::string> archived_sources, archived_agents;  // search --source, --agent: names in the archive
  std::optional<std::string> role;                             // search --role
  long long limit = 20;                                        // search --limit
  std::optional<std::string> id;                               // show's session
  std::optional<long long> turn;                               // show --turn
  std::string show_format = "text";                            // show --format
};

// The parser of `quorvel [export|import [file]|list|prompt [service]|version|help [command]]`
// with their flags; parsing fills `into`, which must outlive the parser.
std::unique_ptr<CLI::App> build_parser(Command& into);

// Parses the command line and runs the command. Returns the exit status
// (see Status): 2 for a command line that does not fit, with the usage and
// the error on standard error.
int run_cli(int argc, const char* const* argv);

// `quorvel prompt [service] [--batch] [--copy]`. On a terminal the prompt
// stands in a panel; otherwise standard output gets the prompt text alone,
// exactly as stored, and everything else goes to standard error.
Status cmd_prompt(std::optional<std::string> service, bool batch, bool copy);

// The lines `quorvel __complete` prints: the command words, the flags of
// a command, or the valid values of a kind (formats, sources, agents,
// shapes, services); no value for a request it does not know.
std::optional<std::vector<std::string>> completion_words(const CLI::App& app, const std::vector<std::string>& words);

// Runs one clipboard tool with the bytes on its standard input.
using ClipboardRunner =
    std::function<platform::ProcessResult(const std::vector<std::string>& argv, std::string_view input)>;

// What a copy to the clipboard came to.
struct ClipboardResult {
  bool copied = false;
  std::vector<std::string> tried;  // each tool that failed, with why: "xclip (not found)"
};

// Puts the text on the system clipboard with the system's tool (pbcopy,
// clip, else xclip / wl-copy / xsel, first success wins).
ClipboardResult copy_to_clipboard(std::string_view text, platform::Os os = platform::current_os(),
                                  const ClipboardRunner& run = {});

// The bytes `clip` expects: FF FE, then the text in UTF-16LE.
std::string utf16le_with_bom(std::string_view utf8);

}  // namespace quorvel::cli
