// The interactive export (`quorvel`, `quorvel export`): editors, sources,
// scanning, external agents, de-duplication, summary and output, and the
// steps of it that can be checked on their own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/options.h"
#include "cli/status.h"
#include "model/read_report.h"
#include "model/records.h"
#include "sources/editors/editors.h"
#include "sources/editors/targets.h"
#include "term/questions.h"

namespace quorvel::cli {

// Runs the whole export flow; the options answer its questions.
Status run_export(const ExportOptions& options = {});

// The sessions a reading of the machine gathered, de-duplicated and
// filtered, or the status the reading ended with (aborted, nothing chosen).
struct Collected {
  std::optional<Status> ended;
  std::vector<Session> sessions;
  bool found_nothing = false;    // no editor source, AI tool or Continue home folder at all
  std::size_t left_out = 0;      // sessions the filter left out
  std::size_t without_time = 0;  // of those, the ones without a time
  ReadReport reading;            // what the readers met and could not use
  bool agents_declined = false;  // the agents question was left or answered with none
};

// The line that says how many sessions the filter left out (and how many of
// them for having no time); empty when it left out none.
std::string left_out_notice(const Collected& c);

// How a reading shows itself.
struct CollectView {
  term::Console* out = nullptr;  // headings, tables, notices; console() when null
  bool show = true;              // headings, tables and the tip; false: notices only
  bool ask = true;               // questions not answered by the options are asked
  term::Console* err = nullptr;  // warnings; error_console() when null
};

// Takes the sessions of one store or tool as soon as they are read, with
// what the reading could not use so far, so that they need not all be held
// at once (a sync stores them); Collected::sessions then stays empty.
using SessionSink = std::function<void(std::vector<Session>&& sessions, const ReadReport& reading)>;

// Detects the editors and agents, lets the options (or the person) choose,
// and reads the chosen ones: the export flow up to its summary, and what
// `list` reads.
Collected collect_sessions(const ExportOptions& options, CollectView view = {}, const SessionSink& sink = {});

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

// How a --source list picks a group: ticked, and then with all its
// sessions, or only with those of the source keys named (when the group
// itself was not named). Names are in lower case.
struct GroupPick {
  bool ticked = false;
  std::vector<std::string> only;  // lower-case source keys; empty: every session
};
GroupPick pick_group(const SourceGroup& group, const std::vector<sources::ScanTarget>& targets,
                     const std::vector<std::string>& names);

// The warning line's text for a target whose scan failed (not marked up).
std::string scan_warning(const sources::ScanTarget& target, std::string_view what);

// The collected sessions, de-duplicated as they arrive rather than only at
// the end: sessions without turns and every repeat of a (source, session
// id, number of turns) key are dropped, the first occurrence winning, and
// the rest keep their order. A second copy of a conversation (a store that
// two scans read) is thus never held. Records are moved, never copied; each
// kept record's turn list is cut to its size, since the collected history is
// the program's largest holding.
//
// With a filter, a session it leaves out is not held either, but its key is
// kept: a later repeat is dropped as a repeat, as it would be without the
// filter, so filtering never brings back a copy the de-duplication removed.
class SessionCollector {
 public:
  explicit SessionCollector(const SessionFilter* filter = nullptr) : filter_(filter) {}
  // The sessions kept go to the sink as they come, with the report given to
  // add(); the collector keeps only what tells them apart.
  void send_to(SessionSink sink) { sink_ = std::move(sink); }
  bool sends() const { return static_cast<bool>(sink_); }
  void add(std::vector<Session>&& more, const ReadReport* reading = nullptr);
  std::vector<Session> take() { return std::move(list_); }
  std::size_t left_out() const { return left_out_.size(); }
  std::size_t without_time() const { return without_time_; }

 private:
  struct Key {
    std::string source;
    std::string session_id;
    std::size_t turns;
  };
  bool seen(const Session& s, std::size_t hash) const;
  const SessionFilter* filter_;
  SessionSink sink_;
  std::vector<Session> list_;
  std::vector<Key> sent_;                                    // with a sink: the sessions kept, in place of list_
  std::unordered_multimap<std::size_t, std::size_t> index_;  // key hash -> position in list_
  std::vector<Key> left_out_;
  std::unordered_multimap<std::size_t, std::size_t> left_out_index_;  // key hash -> position in left_out_
  std::size_t without_time_ = 0;
};

// The same de-duplication over one list.
void deduplicate(std::vector<Session>& sessions);

// One row of the summary table.
struct SummaryRow {
  std::string source;
  std::size_t sessions = 0;
  std::size_t turns = 0;
};

// Prints the "Summary" heading and the table of sessions and turns per
// source key; returns the number of turns.
std::size_t print_summary(const std::vector<Session>& sessions, term::Console& out);

// Sessions and turns per source key, most sessions first; equal counts keep
// the order in which the keys first appear.
std::vector<SummaryRow> summary_rows(const std::vector<Session>& sessions);

}  // namespace quorvel::cli
