#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/exit_hooks.h"

namespace quorvel::platform {

namespace {

std::mutex g_mutex;
std::function<void(int)> g_callback;
bool g_started = false;
std::vector<std::shared_ptr<std::function<void(int)>>> g_settles;

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Ctrl-\ would otherwise end the process with a core dump, the scratch
  // directory's copies left behind.
  sigaddset(&set, SIGQUIT);
  return set;
}

void watch() {
  sigset_t set = watched_signals();
  int signo = 0;
  while (sigwait(&set, &signo) != 0) {
  }
  std::function<void(int)> cb;
  std::vector<std::shared_ptr<std::function<void(int)>>> settles;
  {
    std::lock_guard lock(g_mutex);
    cb = g_callback;
  }
  if (cb) {
    try {
      cb(signo);
    } catch (...) {
    }
  }
  {
    // Taken after the callback: what registers meanwhile settles too.
    std::lock_guard lock(g_mutex);
    settles = g_settles;
  }
  // Newest first, as the exit hooks: an inner piece of work settles before
  // the one that started it.
  for (auto it = settles.rbegin(); it != settles.rend(); ++it) {
    try {
      (**it)(signo);
    } catch (...) {
    }
  }
  exit_now(signo == SIGINT ? 130 : 128 + signo);
}

}  // namespace

void install_interrupt_watch(std::function<void(int)> on_signal) {
  std::lock_guard lock(g_mutex);
  g_callback = std::move(on_signal);
  if (g_started) return;
  sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(watch).detach();
  g_started = true;
}

InterruptSettle::InterruptSettle(std::function<void(int)> settle)
    : settle_(std::make_shared<std::function<void(int)>>(std::move(settle))) {
  std::lock_guard lock(g_mutex);
  g_settles.push_back(settle_);
}

InterruptSettle::~InterruptSettle() {
  std::lock_guard lock(g_mutex);
  g_settles.erase(std::remove(g_settles.begin(), g_settles.end(), settle_), g_settles.end());
}

[[noreturn]] void raise_interrupt() {
  ::kill(::getpid(), SIGINT);
  // The watcher ends the process; this thread must not go on meanwhile, so
  // that nothing the interrupted flow would do next happens. Without a
  // watcher the signal's default action has already ended the process.
  for (;;) ::pause();
}

}  // namespace quorvel::platform
