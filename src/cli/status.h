// How a command ends, as the process's exit status.
#pragma once

namespace quorvel::cli {

enum class Status : int {
  Ok = 0,             // done, nothing to do, or the person chose to stop
  Failed = 1,         // what was asked could not be done (the reason is on standard error)
  Usage = 2,          // the command line does not fit
  Interrupted = 130,  // Ctrl-C or SIGINT
};

// The status of two steps of one command: the worse of the two.
constexpr Status worse(Status a, Status b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

constexpr int exit_code(Status s) { return static_cast<int>(s); }

}  // namespace quorvel::cli
