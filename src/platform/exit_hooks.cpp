#include "platform/exit_hooks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace quorvel::platform {

namespace {

struct Registry {
  std::recursive_mutex mutex;
  std::vector<std::function<void()>> hooks;
};

Registry& registry() {
  // Never destroyed: hooks may run from atexit after static destructors.
  static Registry* r = [] {
    auto* reg = new Registry;
    std::atexit([] { run_exit_hooks(); });
    return reg;
  }();
  return *r;
}

}  // namespace

void add_exit_hook(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.hooks.push_back(std::move(hook));
}

void run_exit_hooks() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  while (!r.hooks.empty()) {
    auto hook = std::move(r.hooks.back());
    r.hooks.pop_back();
    try {
      hook();
    } catch (...) {
      // Cleanup never reports; the next hook still runs.
    }
  }
}

void exit_now(int status) noexcept {
  run_exit_hooks();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace quorvel::platform
