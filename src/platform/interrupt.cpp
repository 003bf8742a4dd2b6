#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/exit_hooks.h"

namespace quorvel::platform {

namespace {

std::mutex g_mutex;
std::function<void(int)> g_callback;
bool g_started = false;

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

[[noreturn]] void raise_interrupt() {
  ::kill(::getpid(), SIGINT);
  // The watcher ends the process; this thread must not go on meanwhile, so
  // that nothing the interrupted flow would do next happens. Without a
  // watcher the signal's default action has already ended the process.
  for (;;) ::pause();
}

}  // namespace quorvel::platform
