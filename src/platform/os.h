// The operating system as a value. Code that behaves differently per system
// takes an Os, so the macOS and Windows branches run in tests on Linux.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

enum class Os { Linux, MacOS, Windows };

// The system this binary was built for.
Os host_os();

// The system the program behaves as: the host unless a test changed it.
Os current_os();
void set_current_os(Os os);

// "Linux", "Darwin" or "Windows", as uname and platform tags spell them.
std::string_view os_name(Os os);

// The environment variable's value, or no value when it is unset.
std::optional<std::string> env(const char* name);
// The same for a name held as a view: what lookups given as a value take.
std::optional<std::string> env_named(std::string_view name);

// The user's home directory: HOME (USERPROFILE on Windows), else the
// password database.
std::filesystem::path home_dir();

// A leading "~" (alone or before a separator) becomes the home directory; a
// leading "~name" becomes that user's home when the user exists.
std::filesystem::path expand_user(std::string_view path);

// "\r\n" on Windows, "\n" elsewhere: what a line feed in a text file becomes.
std::string_view line_ending(Os os);

// Replaces every "\n" of the text by the platform's line ending.
std::string to_platform_newlines(std::string_view text, Os os);

}  // namespace quorvel::platform
