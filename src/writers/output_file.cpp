#include "writers/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace quorvel::writers {

namespace fs = std::filesystem;

WriteError::WriteError(int err, const fs::path& path)
    : std::runtime_error(fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path.string())), err_(err) {}

std::string_view name_suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

namespace {

std::string stem_of(const fs::path& p) {
  std::string name = p.filename().string();
  name.resize(name.size() - name_suffix(name).size());
  return name;
}

}  // namespace

fs::path with_suffix(const fs::path& base, std::string_view ext) {
  std::string name = stem_of(base);
  name.append(ext);
  return base.parent_path() / name;
}

fs::path without_suffix(const fs::path& base) { return base.parent_path() / stem_of(base); }

void make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return;
  // create_directories reports "File exists" when a file stands in the way;
  // name the path that blocks, as the user has to move it.
  throw WriteError(ec.value(), dir);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

OutputFile::OutputFile(fs::path path, Mode mode, Lines lines, platform::Os os)
    : path_(std::move(path)), mode_(mode), crlf_(lines == Lines::Platform && os == platform::Os::Windows) {
  if (mode_ == Mode::Direct) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw WriteError(errno, path_);
  } else {
    // A name of our own beside the target: the rename then stays on one file
    // system and replaces the target in one step.
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
      temp_ = path_.parent_path() /
              fmt::format(".{}.{:08x}{:08x}.tmp", path_.filename().string(), rd(), static_cast<unsigned>(attempt));
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      if (errno != EEXIST || attempt > 100) {
        int err = errno;
        temp_.clear();
        throw WriteError(err, path_);
      }
    }
  }
  buf_.reserve(kFlushAt + kFlushAt / 4);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteError(errno, path_);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::flush() {
  if (buf_.empty()) return;
  if (!crlf_) {
    write_all(buf_.data(), buf_.size());
  } else {
    translated_.clear();
    translated_.reserve(buf_.size() + buf_.size() / 8);
    const char* p = buf_.data();
    const char* end = p + buf_.size();
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* stop = nl ? static_cast<const char*>(nl) : end;
      translated_.append(p, stop);
      if (!nl) break;
      translated_.append("\r\n");
      p = stop + 1;
    }
    write_all(translated_.data(), translated_.size());
  }
  buf_.clear();
}

void OutputFile::commit() {
  flush();
  int fd = fd_;
  fd_ = -1;
  int err = ::close(fd) == 0 ? 0 : errno;
  if (mode_ == Mode::Replace) {
    if (err == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp_.c_str());
    temp_.clear();
  }
  if (err != 0) throw WriteError(err, path_);
}

}  // namespace quorvel::writers
