// The interactive export (`quorvel`, `quorvel export`): editors, sources,
// scanning, external agents, de-duplication, summary and output, and the
// steps of it that can be checked on their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"
#include "sources/editors/editors.h"
#include "sources/editors/targets.h"
#include "term/questions.h"

namespace quorvel::cli {

// Runs the whole export flow.
void run_export();

// Asks the user to close the running editors until none runs, the user goes
// on anyway (true) or aborts (false). The question and its screen go to
// io.out, or the process console.
bool prompt_close_editors(const std::vector<sources::EditorInstall>& editors,
                          const sources::ToolRunner& run = sources::run_listing_tool, term::QuestionIo io = {});

// The source group a target belongs to: "<editor> workspace DBs" for a
// workspace database, else the target's display name.
std::string group_key(const sources::ScanTarget& target);

// One source group: its key and its targets as indices into the discovered
// list, in discovery order.
struct SourceGroup {
  std::string key;
  std::vector<std::size_t> targets;
};

// The groups of the targets, ordered by key in code-point order.
std::vector<SourceGroup> group_targets(const std::vector<sources::ScanTarget>& targets);

// One row of the sources table.
struct SourceRow {
  std::string key;
  std::string editors;  // distinct editor display names, sorted, joined by ", "
  std::size_t count = 0;
  std::string parser;  // "workspace", "dedicated" or "generic"
};

SourceRow source_row(const SourceGroup& group, const std::vector<sources::ScanTarget>& targets);

// The warning line's text for a target whose scan failed (not marked up).
std::string scan_warning(const sources::ScanTarget& target, std::string_view what);

// The collected sessions, de-duplicated as they arrive rather than only at
// the end: sessions without turns and every repeat of a (source, session
// id, number of turns) key are dropped, the first occurrence winning, and
// the rest keep their order. A second copy of a conversation (a store that
// two scans read) is thus never held. Records are moved, never copied; each
// kept record's turn list is cut to its size, since the collected history is
// the program's largest holding.
class SessionCollector {
 public:
  void add(std::vector<Session>&& more);
  std::vector<Session> take() { return std::move(list_); }

 private:
  bool seen(const Session& s) const;
  std::vector<Session> list_;
  std::unordered_multimap<std::size_t, std::size_t> index_;  // key hash -> position in list_
};

// The same de-duplication over one list.
void deduplicate(std::vector<Session>& sessions);

// One row of the summary table.
struct SummaryRow {
  std::string source;
  std::size_t sessions = 0;
  std::size_t turns = 0;
};

// Sessions and turns per source key, most sessions first; equal counts keep
// the order in which the keys first appear.
std::vector<SummaryRow> summary_rows(const std::vector<Session>& sessions);

}  // namespace quorvel::cli
