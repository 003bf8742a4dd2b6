/*
 * Snapshots a file through one open descriptor: fstat gives identity, size and mtime, and a hash
 * covers its last block of at most kTailBlock bytes. Later the same path is sorted against such a
 * snapshot. compare_file tries identity and size first, mtime only when the size is the same, and
 * reads the old tail block back only for a bigger file; it never returns Unseen.
 */
#include "archive/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "archive/digest.h"

namespace quorvel::archive {
namespace {

// Closes the descriptor on each return; a failed open (-1) is never closed, and copying is deleted
// so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes [from, from + len) of the open file, or no value when fewer are
// there.
std::optional<std::string> read_range(int fd, std::int64_t from, std::int64_t len) {
  std::string buf(static_cast<size_t>(len), '\0');
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(from) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero from pread is end of file before the range is full, so a file shorter than asked gives
    // no value; short reads loop on.
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return buf;
}

std::int64_t mtime_ns(const struct stat& st) {
  // Example: 3 s and 250 ns give 3'000'000'250.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::optional<FileState> describe_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  FileState state;
  state.device = static_cast<std::uint64_t>(st.st_dev);
  state.inode = static_cast<std::uint64_t>(st.st_ino);
  state.size = static_cast<std::int64_t>(st.st_size);
  state.mtime_ns = mtime_ns(st);
  // A 10-byte file hashes all 10 bytes, a 200 KiB one only its last 64 KiB, and an empty one no
  // bytes, with tail_size 0.
  state.tail_size = std::min(state.size, kTailBlock);
  auto tail = read_range(fd.get(), state.size - state.tail_size, state.tail_size);
  if (!tail) return std::nullopt;
  state.tail_sha256 = sha256_hex(*tail);
  return state;
}

FileChange compare_file(const LedgerEntry& known, const std::optional<std::string>& change_signal) {
  Fd fd(::open(known.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return FileChange::Missing;
  const FileState& was = known.state;
  const bool same_file =
      static_cast<std::uint64_t>(st.st_dev) == was.device && static_cast<std::uint64_t>(st.st_ino) == was.inode;
  const auto size = static_cast<std::int64_t>(st.st_size);
  // A signal on either side picks the strict test, so a signal that appears or vanishes counts as
  // a change as well.
  if (change_signal || known.change_signal) {
    const bool same =
        same_file && size == was.size && mtime_ns(st) == was.mtime_ns && change_signal == known.change_signal;
    return same ? FileChange::Unchanged : FileChange::Changed;
  }
  if (!same_file || size < was.size) return FileChange::Changed;
  if (size == was.size) return mtime_ns(st) == was.mtime_ns ? FileChange::Unchanged : FileChange::Changed;
  // Bigger: an append leaves the block that ended the file where it was.
  auto tail = read_range(fd.get(), was.size - was.tail_size, was.tail_size);
  if (!tail) return FileChange::Changed;
  return sha256_hex(*tail) == was.tail_sha256 ? FileChange::Grew : FileChange::Changed;
}

}  // namespace quorvel::archive
