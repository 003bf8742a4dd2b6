// Why the archive cannot be used. Every error names the archive's path.
#pragma once

#include <stdexcept>

namespace quorvel::archive {

// Anything that stops a use of the archive: it cannot be made, opened,
// read or written (a full disk among them).
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another process holds the archive's sync lock (the CLI says "another sync
// is running").
class ArchiveBusy : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// The file is not a database, or SQLite found it corrupt. It is left exactly
// as it is: never repaired, replaced or made anew.
class ArchiveDamaged : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// The archive was written by a newer Quorvel whose schema this one does not
// know.
class ArchiveTooNew : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

}  // namespace quorvel::archive
