// Opening the archive to write into it, and naming what it keeps that the
// sources no longer have.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "model/records.h"
#include "term/console.h"

namespace quorvel::cli {

// The archive opened for writing (Archive::for_sync), or no value when it
// cannot be: another writer holds it, it is damaged, or newer than this
// program. Why goes to `err`, in the words a sync uses.
std::optional<archive::Archive> open_archive_for_writing(const std::filesystem::path& path, term::Console& err);

// The archive a reading command names, else the default one, when it is
// there; otherwise no value, and `err` says how to make one.
std::optional<std::filesystem::path> existing_archive(const std::optional<std::filesystem::path>& named,
                                                      term::Console& err);

// How many sessions read back from the archive are gone from their source,
// and the first of them by name.
class GoneSessions {
 public:
  // The screen names this many; the rest are counted.
  static constexpr std::size_t kNamed = 10;

  // Counts the session when it is marked gone.
  void add(const Session& session);
  std::size_t count() const { return count_; }
  // After the line that counts them: one line per named session (its shown
  // title, source and the day it was found gone), then "and N more".
  void print(term::Console& out) const;

 private:
  std::vector<std::string> named_;
  std::size_t count_ = 0;
};

}  // namespace quorvel::cli
