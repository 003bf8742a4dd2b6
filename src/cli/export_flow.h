// The interactive export (`quorvel`, `quorvel export`): editors, sources,
// scanning, external agents, de-duplication, summary and output. `main`
// itself is declared in cli/cli.h; this header holds its steps that can be
// checked on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/editors.h"
#include "parsers/records.h"
#include "parsers/targets.h"
#include "term/questions.h"

namespace quorvel::cli {

// Asks the user to close the running editors until none runs, the user goes
// on anyway (true) or aborts (false). The question and its screen go to
// io.out, or the process console.
bool prompt_close_editors(const std::vector<parsers::EditorInstall>& editors,
                          const parsers::ToolRunner& run = parsers::run_listing_tool, term::QuestionIo io = {});

// The source group a target belongs to: "<editor> workspace DBs" for a
// workspace database, else the target's display name.
std::string group_key(const parsers::ScanTarget& target);

// One source group: its key and its targets as indices into the discovered
// list, in discovery order.
struct SourceGroup {
  std::string key;
  std::vector<std::size_t> targets;
};

// The groups of the targets, ordered by key in code-point order.
std::vector<SourceGroup> group_targets(const std::vector<parsers::ScanTarget>& targets);

// One row of the sources table.
struct SourceRow {
  std::string key;
  std::string editors;  // distinct editor display names, sorted, joined by ", "
  std::size_t count = 0;
  std::string parser;  // "workspace", "dedicated" or "generic"
};

SourceRow source_row(const SourceGroup& group, const std::vector<parsers::ScanTarget>& targets);

// The warning line's text for a target whose scan failed (not marked up).
std::string scan_warning(const parsers::ScanTarget& target, std::string_view what);

// Drops sessions without turns and every repeat of a (source, session id,
// number of turns) key, the first occurrence winning; the rest keep their
// order. Records are moved, never copied.
void deduplicate(std::vector<parsers::Session>& sessions);

// One row of the summary table.
struct SummaryRow {
  std::string source;
  std::size_t sessions = 0;
  std::size_t turns = 0;
};

// Sessions and turns per source key, most sessions first; equal counts keep
// the order in which the keys first appear.
std::vector<SummaryRow> summary_rows(const std::vector<parsers::Session>& sessions);

}  // namespace quorvel::cli
