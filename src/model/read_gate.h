// A sync reads again only what changed since it last read it: it installs a
// gate for the reading, and the readers ask it before each store they read
// as one (a transcript, a database, a task folder) and pass over what it
// finds unchanged. Without a gate (an export, a listing) everything is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// A store as it is now: identity, size and time, and a signal for what is
// read with it (the files beside a database, the other files of a folder).
struct StoreState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string signal;
};

class ReadGate {
 public:
  virtual ~ReadGate() = default;
  // Whether the store is as it was when last read, so that the sessions
  // read from it then stand. Asked from the readers' worker threads at
  // once. A store it does not know, or that changed, is read (and the gate
  // may remember the state it was in before the reading).
  virtual bool unchanged(std::string_view source, const std::filesystem::path& store, const StoreState& now) = 0;
};

// Installs the gate for every reader of the process until the scope ends.
class ReadGateScope {
 public:
  explicit ReadGateScope(ReadGate& gate);
  ~ReadGateScope();
  ReadGateScope(const ReadGateScope&) = delete;
  ReadGateScope& operator=(const ReadGateScope&) = delete;
};

// What readers call before reading a store. True when a gate is installed
// and finds the store unchanged: the reader passes it over. A store that
// cannot be looked at is read (and its reader says why it failed).
//  - a file, with the files read beside it (an index) whose change counts
//    as its change;
bool pass_over_file(std::string_view source, const std::filesystem::path& file,
                    std::span<const std::filesystem::path> companions = {});
//  - a database, whose write-ahead log counts;
bool pass_over_database(std::string_view source, const std::filesystem::path& db);
//  - a folder read as one, whose every file below it counts, with the
//    files read beside it.
bool pass_over_folder(std::string_view source, const std::filesystem::path& folder,
                      std::span<const std::filesystem::path> companions = {});

}  // namespace quorvel
