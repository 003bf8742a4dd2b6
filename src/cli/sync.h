// `quorvel sync`: reads the chosen sources into the lasting archive, which
// keeps every session after its source forgets it; also checks the archive
// and schedules syncs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/status.h"

namespace quorvel::cli {

struct SyncRequest {
  ExportOptions options;                         // what to read (never asked)
  std::optional<std::filesystem::path> archive;  // --archive; else QUORVEL_ARCHIVE or the default
  bool check = false;                            // --check: inspect the archive, write nothing
  std::optional<std::string> schedule;           // --schedule hourly|daily
  bool unschedule = false;                       // --unschedule
  bool full = false;                             // --full: read every store, changed or not
};

Status cmd_sync(const SyncRequest& request);

}  // namespace quorvel::cli
