/*
 * Maps the build system to an Os value that tests may override, and builds the per-system helpers
 * on it: environment lookups, the home directory, tilde expansion and line endings. current_os()
 * reads an atomic override that set_current_os stores, so home_dir and expand_user follow the
 * overridden system rather than only the host.
 */
#include "platform/os.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace quorvel::platform {

namespace {
// -1 means no override; any other value is the int of an Os stored by set_current_os.
std::atomic<int> g_override{-1};
}

Os host_os() {
#if defined(_WIN32)
  return Os::Windows;
#elif defined(__APPLE__)
  return Os::MacOS;
#else
  return Os::Linux;
#endif
}

Os current_os() {
  int v = g_override.load();
  return v < 0 ? host_os() : static_cast<Os>(v);
}

void set_current_os(Os os) { g_override.store(static_cast<int>(os)); }

std::string_view os_name(Os os) {
  switch (os) {
    case Os::MacOS:
      return "Darwin";
    case Os::Windows:
      return "Windows";
    case Os::Linux:
      break;
  }
  return "Linux";
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_named(std::string_view name) { return env(std::string(name).c_str()); }

std::filesystem::path home_dir() {
  // An empty value counts as unset; HOME is then tried on every system, then the password entry of
  // the real user id, and "/" last.
  if (auto h = env(current_os() == Os::Windows ? "USERPROFILE" : "HOME"); h && !h->empty()) return *h;
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::filesystem::path("/");
}

std::filesystem::path expand_user(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::filesystem::path(path);
  // For "~ann/docs" slash is 4 and user is "ann"; for "~" alone slash is npos and user is empty,
  // so the home itself is returned.
  size_t slash = path.find_first_of(current_os() == Os::Windows ? "/\\" : "/");
  std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::filesystem::path base;
  if (user.empty()) {
    base = home_dir();
  } else {
    std::string name(user);
    const passwd* pw = getpwnam(name.c_str());
    // An unknown user leaves the path as given, tilde included.
    if (pw == nullptr || pw->pw_dir == nullptr) return std::filesystem::path(path);
    base = pw->pw_dir;
  }
  if (slash == std::string_view::npos) return base;
  std::string_view rest = path.substr(slash + 1);
  // A trailing separator, as in "~/", gives the base with no empty component appended.
  return rest.empty() ? base : base / std::filesystem::path(rest);
}

std::string_view line_ending(Os os) { return os == Os::Windows ? "\r\n" : "\n"; }

std::string to_platform_newlines(std::string_view text, Os os) {
  if (os != Os::Windows) return std::string(text);
  std::string out;
  // Reserves room for about one line feed per 16 bytes; text with more only costs a regrowth.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace quorvel::platform
