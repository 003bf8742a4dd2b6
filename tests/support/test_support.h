// Small helpers shared by the unit tests: private temporary folders, files
// written in one call, and environment variables or the operating system set
// for one scope.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace quorvel::testing {

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes to the file, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file's bytes; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A pipe already holding the bytes and closed for writing: standard input
// for code that reads answers line by line.
class Input {
 public:
  explicit Input(std::string_view bytes);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  int fd() const { return fd_[0]; }

 private:
  int fd_[2] = {-1, -1};
};

// Whether the real-world samples (QUORVEL_REALWORLD) are there; tests that
// read them skip otherwise: a fresh clone has none.
bool have_realworld();

// Every occurrence of `from` in s replaced by `to`.
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// The first line where two texts differ, with carriage returns shown.
std::string line_diff(const std::string& want, const std::string& got);

// Whether the text equals the golden file QUORVEL_TEST_DATA/<name> once each
// placeholder's value in the text reads as its name (say the temporary
// folder's path as "<TMP>"). With QUORVEL_UPDATE_GOLDEN=1 the file is
// rewritten from the text instead, for review by hand.
::testing::AssertionResult matches_golden(std::string text, std::string_view name,
                                          const std::vector<std::pair<std::string, std::string>>& placeholders = {});

// Sets (or, with no value, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Behaves as the given system for one scope, so that a failed assertion
// cannot leave later tests running as another system.
class ScopedOs {
 public:
  explicit ScopedOs(platform::Os os) : old_(platform::current_os()) { platform::set_current_os(os); }
  ~ScopedOs() { platform::set_current_os(old_); }
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  platform::Os old_;
};

}  // namespace quorvel::testing
