// What a file looked like when it was last read, and how it changed since:
// the archive's ledger lets a sync skip files that did not change and read
// only the new end of those that grew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::archive {

// The longest block at a file's end whose hash tells an append from a
// rewrite.
inline constexpr std::int64_t kTailBlock = std::int64_t{64} * 1024;

// A file as it was read: identity, size, time and a hash of its last block.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t tail_size = 0;  // the hashed block: [size - tail_size, size)
  std::string tail_sha256;     // lower-case hex
};

// One row of the ledger.
struct LedgerEntry {
  std::filesystem::path path;
  std::string source;
  FileState state;
  std::int64_t read_offset = 0;              // how far the reader got; a later read of a grown file resumes here
  std::optional<std::string> change_signal;  // databases: whatever the reader compares
  std::int64_t last_run = 0;                 // filled in by the archive
};

// The file as it is now, or no value when it cannot be opened or read.
// Describe a file before reading it: an append that lands while it is read
// is then found by the next sync.
std::optional<FileState> describe_file(const std::filesystem::path& path);

enum class FileChange {
  Unseen,     // not in the ledger
  Unchanged,  // same identity, size and time (and change signal)
  Grew,       // bytes were only appended: read on from read_offset
  Changed,    // anything else: read it whole
  Missing,    // no longer there, or cannot be read
};

// How the file at the entry's path changed since the entry was recorded.
// With a change signal (a database), the file is unchanged only when the
// signal is the same too, and never "grew": a database changes in place.
FileChange compare_file(const LedgerEntry& known, const std::optional<std::string>& change_signal = std::nullopt);

}  // namespace quorvel::archive
