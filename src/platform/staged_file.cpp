#include "platform/staged_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>

#include "platform/exit_hooks.h"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// Temporary files not yet renamed or removed. The exit hook and the writing
// thread take turns under the mutex, so a file is either renamed into place
// or removed, never left half-written; once the hook has run, no new
// temporary file is made.
struct Pending {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
  bool swept = false;
};

Pending& pending() {
  // Never destroyed: the hook may run from atexit after static destructors.
  static Pending* p = [] {
    auto* reg = new Pending;
    add_exit_hook([reg] {
      std::lock_guard lock(reg->mutex);
      reg->swept = true;
      for (const auto& path : reg->paths) ::unlink(path.c_str());
      reg->paths.clear();
    });
    return reg;
  }();
  return *p;
}

// A target name of up to 255 bytes must leave room for the decoration.
constexpr size_t kMaxNameBytes = 160;

// The decoration around a target's name: "." before it, ".<16 hex digits>.tmp"
// after. The sweep of killed runs' files tells them by it.
constexpr std::string_view kTempTail = ".tmp";
constexpr size_t kNonceDigits = 16;

bool is_temp_name(std::string_view name) {
  const size_t tail = 1 + kNonceDigits + kTempTail.size();
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTempTail)) return false;
  const size_t dot = name.size() - tail;
  if (name[dot] != '.') return false;
  for (char c : name.substr(dot + 1, kNonceDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the path still names the file open at fd.
bool still_there(const fs::path& path, int fd) {
  struct stat by_fd {
  }, by_path{};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

std::string temp_name(const fs::path& target, std::uint64_t nonce) {
  std::string name = target.filename().string();
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return fmt::format(".{}.{:016x}.tmp", name, nonce);
}

std::atomic<std::uint64_t> total_written{0};

std::uint64_t next_nonce() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

// Renames without replacing: in one step where the system offers it, else
// by a hard link, which fails as well when the name is taken.
int rename_new(const char* from, const char* to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

}  // namespace

int StagedFile::open(const fs::path& target) {
  discard();
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.swept) return ECANCELED;
  for (int attempt = 0;; ++attempt) {
    fs::path temp = target.parent_path() / temp_name(target, next_nonce());
    // O_EXCL with O_NOFOLLOW: a file or link already standing at the name,
    // planted or not, is never opened.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Another run's sweep may have taken the new file before it was
      // locked; then another name is tried. On a file system without locks
      // the file goes on unlocked: sweeps cannot lock it either.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno == EWOULDBLOCK : !still_there(temp, fd)) {
        ::close(fd);
        if (attempt >= 100) return EAGAIN;
        continue;
      }
      p.paths.insert(temp.string());
      target_ = target;
      temp_ = std::move(temp);
      fd_ = fd;
      lock_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      return 0;
    }
    if (errno != EEXIST || attempt >= 100) return errno;
  }
}

int StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<size_t>(n);
    total_written.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  }
  return 0;
}

std::uint64_t StagedFile::bytes_written() { return total_written.load(std::memory_order_relaxed); }

int StagedFile::commit() { return finish(true); }

int StagedFile::commit_new() { return finish(false); }

int StagedFile::finish(bool replace) {
  if (fd_ < 0) return EBADF;
  int fd = fd_;
  fd_ = -1;
  // A failing close can be the first report of a full disk.
  int err = ::close(fd) == 0 ? 0 : errno;
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.swept) {
    err = ECANCELED;
  } else {
    if (err == 0) {
      if (replace) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
      } else {
        err = rename_new(temp_.c_str(), target_.c_str());
      }
    }
    if (err != 0) ::unlink(temp_.c_str());
    p.paths.erase(temp_.string());
    // What stands at a reserved name now is the finished file.
    if (err == 0) p.paths.erase(target_.string());
  }
  unlock();
  temp_.clear();
  return err;
}

void StagedFile::unlock() noexcept {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void StagedFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (temp_.empty()) return;
  try {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.paths.erase(temp_.string()) > 0) ::unlink(temp_.c_str());
  } catch (...) {
    // Cleanup never reports; the exit hook still removes the file.
  }
  unlock();
  temp_.clear();
}

void sweep_staged_leftovers(const fs::path& dir) noexcept {
  try {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path path = it->path();
      if (!is_temp_name(path.filename().native())) continue;
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      // Locked: its run still goes on. A file system without locks refuses
      // here too, and the file is left alone rather than risked.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_there(path, fd)) {
        ::unlink(path.c_str());
      }
      ::close(fd);
    }
  } catch (...) {
    // Cleanup never reports.
  }
}

int Reservation::claim(const fs::path& path) {
  release();
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.swept) return ECANCELED;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  p.paths.insert(path.string());
  path_ = path;
  return 0;
}

void Reservation::release() noexcept {
  if (path_.empty()) return;
  try {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.paths.erase(path_.string()) > 0) ::unlink(path_.c_str());
  } catch (...) {
    // Cleanup never reports; the exit hook still removes the file.
  }
  path_.clear();
}

}  // namespace quorvel::platform
