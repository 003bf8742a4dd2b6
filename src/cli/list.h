// `quorvel list`: the sessions an export would read, one row each, with
// totals per source; nothing is written anywhere but standard output.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/status.h"
#include "model/records.h"
#include "term/console.h"

namespace quorvel::cli {

// Reads what the options name (everything by default) without asking, and
// prints a table, or with `json` one JSON object per line. Notices and
// warnings go to standard error.
Status cmd_list(const ExportOptions& options, bool json);

// The session as one line of JSON, without the line feed: source,
// session_id, created, turns (a count), workspace and title.
std::string list_json_line(const Session& s);

// Newest first by when each took place (session_time_of); those without
// any time last, in the order they came.
void sort_newest_first(std::vector<Session>& sessions);

// The sessions as a table that fits the console's width: each under its
// shown title, dated in the local time zone, the title and workspace cut
// with "…" where the row would not fit.
void print_session_table(const std::vector<Session>& sessions, term::Console& out);

}  // namespace quorvel::cli
