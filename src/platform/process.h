// Runs an external program directly (never through a shell), so arguments
// reach it exactly as given whatever characters they hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

enum class Stream { Inherit, Capture, Discard };

struct ProcessResult {
  bool started = false;  // false when the program could not be found or run
  int status = -1;       // exit status; -1 when it did not exit normally
  std::string output;    // standard output, when captured
};

// Runs argv[0] (looked up on PATH) with the arguments, writes `input` to its
// standard input (or gives it /dev/null), and waits for it to end.
ProcessResult run_process(const std::vector<std::string>& argv, std::optional<std::string_view> input, Stream out,
                          Stream err);

}  // namespace quorvel::platform
