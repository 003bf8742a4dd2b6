// `quorvel list`: the sessions an export would read, one row each, with
// totals per source; nothing is written anywhere but standard output.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/status.h"
#include "model/records.h"

namespace quorvel::cli {

// Reads what the options name (everything by default) without asking, and
// prints a table, or with `json` one JSON object per line. Notices and
// warnings go to standard error.
Status cmd_list(const ExportOptions& options, bool json);

// The session as one line of JSON, without the line feed: source,
// session_id, created, turns (a count), workspace and title.
std::string list_json_line(const Session& s);

}  // namespace quorvel::cli
