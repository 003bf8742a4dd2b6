// File output shared by the writers: buffered writing with the platform's
// line endings into files that appear whole or not at all, path suffix rules
// and readable file-system errors.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/staged_file.h"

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

// Creates the folder and any missing parents; an existing folder is fine, a
// link standing in its place is refused.
void make_dirs(const std::filesystem::path& dir);

// True when a folder (not a file) stands at the path.
bool is_folder(const std::filesystem::path& path);

// Stops the writers of an interrupted run: from then on every OutputFile of
// the process refuses to open, write out or commit (WriteError with
// ECANCELED), so that a format still being written fails at its next file or
// full buffer and is taken back. Files written otherwise (the run log) go on.
void stop_writing() noexcept;

// An output file written through a large buffer. Writers append to buffer()
// and call flush_if_full() at record boundaries. The bytes go to a new
// temporary file beside the path (platform::StagedFile), and commit() moves
// it into place: until then nothing appears at the path, a failure leaves
// whatever stood there before, and a link standing there is replaced rather
// than followed.
class OutputFile {
 public:
  enum class Lines {
    // Every "\n" becomes the line ending of the given system. For text whose
    // control characters are escaped already (JSON).
    Platform,
    // For documents people read in a terminal: control characters are shown
    // as pictures (visible_controls), then as Platform.
    Readable,
    // Bytes go out unchanged.
    Binary,
  };

  OutputFile(std::filesystem::path path, Lines lines, platform::Os os = platform::current_os());
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string& buffer() { return buf_; }
  void write(std::string_view s) { buf_.append(s); }
  void flush_if_full() {
    if (buf_.size() >= kFlushAt) flush();
  }
  void flush();
  // Writes out the rest and moves the file into place. The object is
  // finished afterwards.
  void commit();

  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;

  std::filesystem::path path_;
  platform::StagedFile file_;
  bool readable_;
  bool crlf_;
  std::string buf_;
  std::string visible_;
  std::string translated_;
};

}  // namespace quorvel::writers
