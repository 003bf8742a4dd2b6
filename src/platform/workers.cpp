/*
 * Picks the worker count: two by default, one when one or no hardware thread is reported, a named
 * environment value of 1 to 64 instead, capped by pieces, never below one.
 */
#include "platform/workers.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel::platform {

std::size_t worker_count(const char* env_name, std::size_t pieces) {
  std::size_t workers = std::min<std::size_t>(2, std::max(1U, std::thread::hardware_concurrency()));
  if (const char* v = std::getenv(env_name); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end != nullptr && *end == '\0' && n >= 1 && n <= 64) workers = n;
  }
  return std::max<std::size_t>(1, std::min(workers, pieces));
}

}  // namespace quorvel::platform
