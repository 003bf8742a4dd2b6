// Cleanup that must run at every orderly end of the process: a normal
// return, exit(), the keyboard interrupt and an unexpected exception caught
// at the entry point. A signal or std::terminate does not run atexit
// handlers, so the entry point routes those ends through run_exit_hooks().
#pragma once

#include <functional>

namespace quorvel::platform {

// Registers a hook. Hooks run once, newest first, and must not throw.
void add_exit_hook(std::function<void()> hook);

// Runs every hook that has not run yet. Safe to call more than once and
// from any thread; later calls wait for a running sweep to finish.
void run_exit_hooks() noexcept;

// Runs the hooks, flushes the standard streams and ends the process at once
// with the status, without unwinding other threads.
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace quorvel::platform
