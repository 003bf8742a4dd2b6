// The quorvel command: its grammar, the dispatch to the command handlers,
// and the prompt command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"

namespace CLI {
class App;
}

namespace quorvel::cli {

// What the command line asked for. `command` is "export", "import",
// "prompt" or "version"; empty when no command word was given.
struct Command {
  std::string command;
  std::optional<std::string> file;
  std::optional<std::string> service;
  bool batch = false;
  bool copy = false;
};

// The parser of `quorvel [export|import [file]|prompt [service] [--batch] [--copy]|version]`;
// parsing fills `into`, which must outlive the parser.
std::unique_ptr<CLI::App> build_parser(Command& into);

// Parses the command line and runs the command. Returns the exit status:
// 0, or 2 for a command line that does not fit (usage and error on stderr).
int run_cli(int argc, const char* const* argv);

// `quorvel prompt [service] [--batch] [--copy]`.
void cmd_prompt(std::optional<std::string> service, bool batch, bool copy);

// Runs one clipboard tool with the bytes on its standard input.
using ClipboardRunner =
    std::function<platform::ProcessResult(const std::vector<std::string>& argv, std::string_view input)>;

// Puts the text on the system clipboard with the system's tool (pbcopy,
// clip, else xclip / wl-copy / xsel, first success wins). Never reports a failure.
void copy_to_clipboard(std::string_view text, platform::Os os = platform::current_os(),
                       const ClipboardRunner& run = {});

// The bytes `clip` expects: FF FE, then the text in UTF-16LE.
std::string utf16le_with_bom(std::string_view utf8);

}  // namespace quorvel::cli
