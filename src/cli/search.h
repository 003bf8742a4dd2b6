// `quorvel search`: finding sessions in the archive `sync` keeps by what
// they say.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/search.h"
#include "cli/status.h"
#include "term/console.h"

namespace quorvel::cli {

struct SearchRequest {
  std::string query;
  std::optional<std::filesystem::path> archive;  // --archive; else QUORVEL_ARCHIVE or the default
  archive::SearchFilter filter;
  std::size_t limit = 20;
  bool json = false;
};

// Prints one row per session found, best first, or with `json` one JSON
// object per line. Ok with hits; Failed with none, and when there is no
// archive; Usage for a query that cannot be searched.
Status cmd_search(const SearchRequest& request, term::Console& out, term::Console& err);

}  // namespace quorvel::cli
