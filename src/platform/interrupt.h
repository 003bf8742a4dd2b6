// Turns a keyboard interrupt (and termination signals) into an orderly end:
// a watcher thread receives the signal, lets the program restore the
// terminal and print its message, then runs the exit hooks (which sweep the
// scratch directory) and ends the process.
#pragma once

#include <functional>
#include <memory>

namespace quorvel::platform {

// Call first in main, before any other thread starts: blocks SIGINT,
// SIGTERM, SIGHUP and SIGQUIT in this thread (threads started later inherit that)
// and starts the watcher. On a signal the watcher calls on_signal(signo),
// then every InterruptSettle still alive, then exit_now(130) for SIGINT or
// exit_now(128 + signo) for the others.
// A second call replaces the callback.
void install_interrupt_watch(std::function<void(int)> on_signal);

// Work that must settle before an interrupted process ends (a write to take
// back or finish): while the object lives, the watcher calls `settle(signo)`
// after on_signal and before the exit hooks. It runs on the watcher's thread
// while the others go on, and is waited for: it must end in bounded time.
class InterruptSettle {
 public:
  explicit InterruptSettle(std::function<void(int)> settle);
  ~InterruptSettle();
  InterruptSettle(const InterruptSettle&) = delete;
  InterruptSettle& operator=(const InterruptSettle&) = delete;

 private:
  std::shared_ptr<std::function<void(int)>> settle_;
};

// Ends the run as a keyboard interrupt does: sends SIGINT to this process,
// for the watcher to take, and waits for the end. For Ctrl-C read as a key
// (a terminal in raw mode sends no signal).
[[noreturn]] void raise_interrupt();

}  // namespace quorvel::platform
