// Files that appear whole or not at all. The bytes go to a new file under a
// hidden name in the target's folder, created exclusively and never through
// a link, and a rename puts it in place: a link or file standing at the
// target is replaced, never written through. A temporary file still pending
// when the process ends (an interrupt included) is removed by an exit hook.
#pragma once

#include <cstddef>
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
  // failure, after which the temporary file is gone.
  int commit();

  // Removes the temporary file unless it was committed. Never fails.
  void discard() noexcept;

  // The temporary file's path while one is pending; empty otherwise.
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

}  // namespace quorvel::platform
