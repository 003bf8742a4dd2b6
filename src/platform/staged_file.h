// Files that appear whole or not at all. The bytes go to a new file under a
// hidden name in the target's folder, created exclusively and never through
// a link, and a rename puts it in place: a link or file standing at the
// target is replaced, never written through. A temporary file still pending
// when the process ends (an interrupt included) is removed by an exit hook;
// one that a killed process left holds no lock any more (each is locked with
// flock while its process lives), and sweep_staged_leftovers removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvel::platform {

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file for the target. 0, or the errno of the failure.
  int open(const std::filesystem::path& target);

  // Writes all the bytes. 0, or the errno of the failure.
  int write(std::string_view bytes);

  // Closes the file and renames it over the target. 0, or the errno of the
  // failure, after which the temporary file is gone. A Reservation of the
  // target is settled: the file now standing there stays.
  int commit();

  // As commit(), but never replaces anything: EEXIST when something stands
  // at the target (checked and renamed in one step).
  int commit_new();

  // Removes the temporary file unless it was committed. Never fails.
  void discard() noexcept;

  // The bytes every staged file of the process has written so far: what a
  // progress display shows.
  static std::uint64_t bytes_written();

  // The temporary file's path while one is pending; empty otherwise.
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  int finish(bool replace);
  void unlock() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  // A second descriptor of the temporary file that holds its lock until it
  // is renamed or removed, past the close that reports write errors.
  int lock_fd_ = -1;
};

// Removes from the folder (not below it) the temporary files of StagedFiles
// whose process ended without removing them (killed outright): this user's
// regular files named as StagedFile names them, whose lock nobody holds. The
// files of a run still going, in this process or another, are locked and
// stay. Never throws.
void sweep_staged_leftovers(const std::filesystem::path& dir) noexcept;

// A name held by an empty file created exclusively (never through a link),
// so that another run looking for a free name passes it by. The file goes
// on release() and when the process ends, an interrupt included, unless a
// StagedFile was committed over it first.
class Reservation {
 public:
  Reservation() = default;
  ~Reservation() { release(); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // 0, EEXIST when something stands at the path, or the errno of the failure.
  int claim(const std::filesystem::path& path);

  // Removes the empty file unless a committed file replaced it. Never fails.
  void release() noexcept;

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::platform
