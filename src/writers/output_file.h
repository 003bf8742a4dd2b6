// File output shared by the writers: buffered writing with the platform's
// line endings, replace-on-success files, path suffix rules and readable
// file-system errors.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace quorvel::writers {

// A file-system failure, described the way users read it:
// "[Errno 13] Permission denied: '/x/y.json'".
class WriteError : public std::runtime_error {
 public:
  WriteError(int err, const std::filesystem::path& path);
  int error_number() const { return err_; }

 private:
  int err_;
};

// The suffix of a file name: from its last "." on, unless that dot is the
// first or the last character; empty when there is none.
std::string_view name_suffix(std::string_view name);

// The path with the suffix of its final name replaced by ext (appended when
// the name has no suffix).
std::filesystem::path with_suffix(const std::filesystem::path& base, std::string_view ext);

// The path with the suffix of its final name removed.
std::filesystem::path without_suffix(const std::filesystem::path& base);

// Creates the folder and any missing parents; an existing folder is fine.
void make_dirs(const std::filesystem::path& dir);

// True when a folder (not a file) stands at the path.
bool is_folder(const std::filesystem::path& path);

// An output file written through a large buffer. Writers append to buffer()
// and call flush_if_full() at record boundaries.
class OutputFile {
 public:
  enum class Mode {
    // Opened in place, truncated; a failure part-way leaves what was written.
    Direct,
    // Written to a temporary file in the same folder and renamed over the
    // path by commit(); without a commit nothing appears at the path.
    Replace,
  };
  enum class Lines {
    // Every "\n" becomes the line ending of the given system.
    Platform,
    // Bytes go out unchanged.
    Binary,
  };

  OutputFile(std::filesystem::path path, Mode mode, Lines lines, platform::Os os = platform::current_os());
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string& buffer() { return buf_; }
  void write(std::string_view s) { buf_.append(s); }
  void flush_if_full() {
    if (buf_.size() >= kFlushAt) flush();
  }
  void flush();
  // Writes out the rest, closes the file and, in Replace mode, moves it into
  // place. The object is finished afterwards.
  void commit();

  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;
  void write_all(const char* data, size_t size);

  std::filesystem::path path_;
  std::filesystem::path temp_;
  Mode mode_;
  bool crlf_;
  int fd_ = -1;
  std::string buf_;
  std::string translated_;
};

}  // namespace quorvel::writers
