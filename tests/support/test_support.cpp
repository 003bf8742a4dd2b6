/*
 * Implements the shared test helpers: a private temporary folder, whole-file reads and writes that
 * report failures to the running test, a pre-filled pipe for standard input, scoped environment
 * variables, and golden-file comparison. TempDir, Input and ScopedEnv undo in their destructors
 * what their constructors set up. matches_golden puts placeholders into the text, then either
 * rewrites the golden file or compares it byte for byte, reporting the first differing line
 * through line_diff.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorvel::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the path of the folder it
  // created.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may have removed permissions to provoke errors; give them back so
  // the folder can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // Every step reports through ec instead of throwing, because an exception leaving a destructor
  // would end the whole test run.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool have_realworld() {
  std::error_code ec;
  return std::filesystem::is_directory(QUORVEL_REALWORLD, ec);
}

Input::Input(std::string_view bytes) {
  if (pipe(fd_) != 0) ADD_FAILURE() << "pipe";
  // The whole input is written before anything reads, so it must fit in the pipe's buffer; closing
  // the write end lets the reader see end of file after the last byte.
  EXPECT_EQ(::write(fd_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd_[1]);
}

Input::~Input() { ::close(fd_[0]); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The earlier value is kept so the destructor restores it, and a variable that was unset is
  // unset again.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position.
  if (from.empty()) return s;
  // The search resumes after the inserted text, so a `to` containing `from` is not replaced again:
  // "aa" with "a"→"ba" gives "baba".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

namespace {

std::string visible(std::string_view line) {
  std::string out;
  for (char c : line) {
    // Showing carriage returns makes CRLF against LF differences readable in the message.
    if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string line_diff(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool ha = static_cast<bool>(std::getline(a, la));
    bool hb = static_cast<bool>(std::getline(b, lb));
    // getline drops a trailing line feed, so "a\n" and "a" match on every line and end here.
    if (!ha && !hb) return "texts differ only in the final line feed";
    if (ha != hb || la != lb) {
      return "line " + std::to_string(n) + ":\n  expected: " + (ha ? visible(la) : "<end>") +
             "\n  actual:   " + (hb ? visible(lb) : "<end>");
    }
  }
}

::testing::AssertionResult matches_golden(std::string text, std::string_view name,
                                          const std::vector<std::pair<std::string, std::string>>& placeholders) {
  // Replacements run in list order, so an earlier one can change what a later value matches.
  for (const auto& [value, placeholder] : placeholders) text = replace_all(std::move(text), value, placeholder);
  const std::filesystem::path path = std::filesystem::path(QUORVEL_TEST_DATA) / name;
  if (platform::env("QUORVEL_UPDATE_GOLDEN").value_or("") == "1") {
    write_file(path, text);
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no golden file " << path << " (run with QUORVEL_UPDATE_GOLDEN=1)";
  std::ostringstream want;
  want << in.rdbuf();
  if (want.str() == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.filename() << " differs at " << line_diff(want.str(), text);
}

}  // namespace quorvel::testing
