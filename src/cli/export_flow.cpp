#include "cli/export_flow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "cli/archive_access.h"
#include "cli/cli.h"
#include "cli/output_picker.h"
#include "model/handoff.h"
#include "model/text.h"
#include "platform/os.h"
#include "platform/workers.h"
#include "sources/agents/registry.h"
#include "term/console.h"
#include "term/live.h"
#include "term/theme.h"
#include "term/ui.h"
#include "term/widgets.h"

namespace quorvel::cli {

namespace {

constexpr std::string_view kRecheck = "I've closed them — re-check";
constexpr std::string_view kGoOn = "Continue anyway (may fail or produce partial results)";
constexpr std::string_view kAbort = "Abort";

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The de-duplication key's hash: source, session id and number of turns.
std::size_t key_hash(const Session& s) {
  std::size_t h = std::hash<std::string_view>{}(s.source);
  h ^= std::hash<std::string_view>{}(s.session_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::size_t>{}(s.turns.size()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

void print_editor_table(const std::vector<sources::EditorInstall>& editors, term::Console& out) {
  term::Table table;
  table.frame = false;
  table.header_style = fmt::format("bold {}", term::kAccent);
  table.columns = {{"Editor", "bold"}, {"User directory", "dim"}};
  for (const auto& e : editors) table.add_row({e.display, e.user_dir.string()});
  term::print(table, out);
}

void print_sources_table(const std::vector<SourceGroup>& groups, const std::vector<sources::ScanTarget>& targets,
                         term::Console& out) {
  term::Table table;
  table.title = fmt::format("[bold {0}]Detected chat sources[/bold {0}]", term::kAccent);
  table.header_style = term::kHeader;
  table.border_style = term::kRule;
  table.columns = {{"Source", "bold"},
                   {"Editor(s)", std::string(term::kSecondary)},
                   {"Count", std::string(term::kSuccess), true},
                   {"Parser", std::string(term::kWarning)}};
  for (const auto& g : groups) {
    auto row = source_row(g, targets);
    table.add_row({row.key, row.editors, std::to_string(row.count), row.parser});
  }
  term::print(table, out);
}

// Prints the line in the notice colour.
void notice(term::Console& out, std::string_view markup) { out.print(term::styled(term::kWarning, markup)); }

// A warning goes to the error stream, so that a script reading the output
// sees it apart from the results; a live line of the output goes first, as
// both may share one terminal.
void warn(const CollectView& view, std::string_view markup) {
  view.out->clear_live();
  view.err->print(markup);
}

// "⚠ <what>:" in the notice colour, then the text.
std::string warning(std::string_view what, std::string_view text) {
  return fmt::format("[{0}]⚠ {1}:[/{0}] {2}", term::kWarning, term::escape(what), term::escape(text));
}

// A chosen target, with the source keys its sessions are kept for.
struct Included {
  const sources::ScanTarget* target;
  const std::vector<std::string>* only;  // lower-case source keys; empty: every session
};

// Keeps the sessions of the source keys listed; all of them when none is.
void keep_sources(std::vector<Session>& sessions, const std::vector<std::string>& only) {
  if (only.empty()) return;
  std::erase_if(sessions,
                [&](const Session& s) { return std::find(only.begin(), only.end(), lower(s.source)) == only.end(); });
}

// What scanning one target gave: its sessions, or why it failed, and what
// its readers could not use.
struct Scanned {
  std::vector<Session> sessions;
  std::optional<std::string> warning;
  ReadReport reading;
};

// Cursor's global database holds the composers its workspaces name; each
// takes the workspace that named it. The workspaces come before the global
// database in the targets' order, so their names are known by now.
void name_composers(std::vector<Session>& sessions, const ReadReport& reading, const std::filesystem::path& store) {
  for (Session& s : sessions) {
    if (s.workspace) continue;
    if (const ReadReport::Naming* n = reading.naming(store, s.session_id)) {
      s.workspace = n->workspace;
      s.workspace_hash = n->workspace_hash;
    }
  }
}

// Scans the chosen targets under the progress display. The targets are
// read by two workers (independent files, each copied and parsed on its
// own) and merged in their order, so the result is the one a single reader
// gives. Failures become warnings, printed once the display has ended.
void scan_targets(const std::vector<Included>& included, std::vector<std::string>& warnings, SessionCollector& sessions,
                  ReadReport& reading, term::Console& out, bool show_progress) {
  std::optional<term::Progress> progress;
  auto describe_next = [&](std::size_t i) {
    if (progress && i < included.size()) {
      progress->set_description("Scanning [cyan]" + term::escape(included[i].target->display) + "[/cyan]");
    }
  };
  if (show_progress) progress.emplace("Scanning targets...", included.size(), out);
  describe_next(0);
  // When the sessions go on as they come (a sync), the targets are read one
  // after another on this thread, and the readers of many files hand over
  // each session as they read it.
  const bool one_by_one = sessions.sends();
  platform::run_in_order(
      included.size(), one_by_one ? 1 : platform::worker_count("QUORVEL_SCAN_JOBS", included.size()),
      [&](std::size_t i) {
        Scanned scanned;
        ReadReport::Scope scope(scanned.reading);
        const Included& in = included[i];
        std::optional<SessionTaker> taker;
        if (one_by_one) {
          taker.emplace([&](Session&& s) {
            std::vector<Session> one;
            one.push_back(std::move(s));
            keep_sources(one, *in.only);
            sessions.add(std::move(one), &scanned.reading);
          });
        }
        try {
          scanned.sessions = sources::scan_target(*in.target);
          keep_sources(scanned.sessions, *in.only);
        } catch (...) {
          scanned.warning = scan_warning(*in.target, describe(std::current_exception()));
        }
        return scanned;
      },
      [&](std::size_t i, Scanned&& scanned) {
        if (scanned.warning) warnings.push_back(std::move(*scanned.warning));
        reading.merge(std::move(scanned.reading));
        const sources::ScanTarget& target = *included[i].target;
        if (target.kind == sources::kKindGlobalDb)
          name_composers(scanned.sessions, reading, target.path / "state.vscdb");
        sessions.add(std::move(scanned.sessions), &reading);
        if (progress) progress->advance();
        describe_next(i + 1);
      });
  if (progress) progress->stop();
}

// The names of the agent table's rows, as the agents question shows them.
std::string agent_list(const std::vector<const sources::ExternalSource*>& agents) {
  std::vector<std::string_view> names;
  for (const auto* a : agents) names.emplace_back(a->display);
  return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

// What the agents step did: whether any agent was detected, and whether the
// person was asked and chose none (or left the question).
struct AgentsPulled {
  bool detected = false;
  bool declined = false;
};

// Detected agents: offered, or chosen by the options, and read. `also` says
// editor sources were read before them, which the question then mentions.
AgentsPulled pull_external_agents(Pick pick, const std::vector<std::string>& named, SessionCollector& sessions,
                                  ReadReport& reading, const CollectView& view, bool also) {
  term::Console& out = *view.out;
  auto all = sources::enumerate_external_sources();
  std::vector<const sources::ExternalSource*> detected;
  for (const auto& s : all) {
    if (s.detected) detected.push_back(&s);
  }
  if (pick == Pick::Named) {
    for (const auto& s : all) {
      if (!s.detected && std::find(named.begin(), named.end(), s.key) != named.end()) {
        warn(view, term::styled(term::kWarning,
                                "⚠ Not detected: " + term::escape(s.display) + " (" + term::escape(s.note) + ")"));
      }
    }
  }
  AgentsPulled pulled{!detected.empty(), false};
  if (detected.empty() || pick == Pick::None) return pulled;

  if (view.show) {
    term::section("External AI agents detected", "⨁", out);
    term::Table table;
    table.title = "[bold]Outside VS Code & forks[/bold]";
    table.header_style = term::kHeader;
    table.border_style = term::kRule;
    table.columns = {
        {"Agent", fmt::format("bold {}", term::kSecondary)}, {"Kind", std::string(term::kWarning)}, {"Note", "dim"}};
    for (const auto* s : detected) table.add_row({s->display, s->kind, s->note});
    term::print(table, out);
  }

  const std::string_view question =
      also ? "Pull conversations from these agents too?" : "Pull conversations from these agents?";
  std::vector<const sources::ExternalSource*> chosen;
  if (pick == Pick::Ask) {
    std::vector<term::Choice> choices;
    for (const auto* s : detected) choices.push_back({s->display, s->key, true});
    auto answer = term::checkbox(question, choices);
    for (const auto* s : detected) {
      if (answer && std::find(answer->begin(), answer->end(), s->key) != answer->end()) chosen.push_back(s);
    }
    pulled.declined = chosen.empty();
  } else {
    for (const auto* s : detected) {
      if (pick == Pick::All || std::find(named.begin(), named.end(), s->key) != named.end()) chosen.push_back(s);
    }
    if (view.show) term::answered(question, agent_list(chosen), out);
  }

  // Each agent reads its own folders: two at a time, merged in table order.
  // When the sessions go on as they come (a sync), the agents read one
  // after another on this thread, each handing over its sessions one by
  // one: a tool's whole history is never held at once.
  const bool one_by_one = sessions.sends();
  platform::run_in_order(
      chosen.size(), one_by_one ? 1 : platform::worker_count("QUORVEL_SCAN_JOBS", chosen.size()),
      [&](std::size_t i) {
        Scanned scanned;
        ReadReport::Scope scope(scanned.reading);
        std::optional<SessionTaker> taker;
        if (one_by_one) {
          taker.emplace([&](Session&& s) {
            std::vector<Session> one;
            one.push_back(std::move(s));
            sessions.add(std::move(one), &scanned.reading);
          });
        }
        try {
          scanned.sessions = chosen[i]->parser();
        } catch (...) {
          scanned.warning = describe(std::current_exception());
        }
        return scanned;
      },
      [&](std::size_t i, Scanned&& scanned) {
        if (scanned.warning) {
          warn(view, warning(chosen[i]->display, *scanned.warning));
        }
        reading.merge(std::move(scanned.reading));
        sessions.add(std::move(scanned.sessions), &reading);
      });
  return pulled;
}

void print_tip(term::Console& out) {
  out.print();
  term::Panel tip;
  tip.title = "[bold]Tip[/bold]";
  tip.border_style = term::kMuted;
  tip.padding = {1, 2, 1, 2};
  tip.text("Cloud AI chats (ChatGPT, Claude.ai, Gemini, Grok, ...) can't be scraped locally.", term::kBody);
  tip.text(
      "Import the data export the service sends you, or export them from the chat itself with a curated "
      "prompt:",
      term::kBody);
  tip.line("");
  auto hint = fmt::format("bold {}", term::kAccent);
  tip.text("   quorvel import chatgpt-export.zip  # the service's own data export", hint);
  tip.text("   quorvel prompt chatgpt             # or print an export prompt", hint);
  tip.text("   quorvel import exported.json       # and ingest the JSON it gives", hint);
  term::print(tip, out);
}

}  // namespace

std::size_t print_summary(const std::vector<Session>& sessions, term::Console& out) {
  term::section("Summary", "∑", out);
  auto rows = summary_rows(sessions);
  std::size_t total_turns = 0;
  for (const auto& r : rows) total_turns += r.turns;

  term::Table table;
  table.title =
      fmt::format("[bold]{}[/bold]  ·  [bold]{}[/bold]  ·  [bold]{}[/bold]", count_text(sessions.size(), "session"),
                  count_text(total_turns, "turn"), count_text(rows.size(), "source"));
  table.header_style = term::kHeader;
  table.border_style = term::kRule;
  table.columns = {{"Source", fmt::format("bold {}", term::kSecondary)},
                   {"Sessions", std::string(term::kSuccess), true},
                   {"Turns", std::string(term::kWarning), true}};
  for (const auto& r : rows) table.add_row({r.source, std::to_string(r.sessions), std::to_string(r.turns)});
  term::print(table, out);
  return total_turns;
}

bool prompt_close_editors(const std::vector<sources::EditorInstall>& editors, const sources::ToolRunner& run,
                          term::QuestionIo io) {
  term::Console& out = io.out ? *io.out : term::console();
  for (;;) {
    auto running = sources::which_running(editors, run);
    if (running.empty()) return true;

    term::section("Editor check", "⚠", out);
    term::Panel panel;
    panel.title = "Action required";
    panel.border_style = term::kError;
    panel.padding = {1, 2, 1, 2};
    panel.text(fmt::format("These editors are currently running: {}", fmt::join(running, ", ")),
               fmt::format("bold {}", term::kError));
    panel.line("");
    panel.text(
        "Quorvel needs them closed — their SQLite databases stay locked while running, so chat history cannot be "
        "read reliably.",
        term::kWarning);
    term::print(panel, out);

    auto answer = term::select("How would you like to proceed?",
                               {std::string(kRecheck), std::string(kGoOn), std::string(kAbort)}, io);
    if (!answer || *answer == kAbort) return false;
    if (answer->starts_with("Continue")) return true;
  }
}

std::string group_key(const sources::ScanTarget& target) {
  if (target.extension_id == sources::kWorkspaceDbId) return target.editor.display + " workspace DBs";
  return target.display;
}

std::vector<SourceGroup> group_targets(const std::vector<sources::ScanTarget>& targets) {
  // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
  std::map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < targets.size(); ++i) by_key[group_key(targets[i])].push_back(i);
  std::vector<SourceGroup> groups;
  groups.reserve(by_key.size());
  for (auto& [key, members] : by_key) groups.push_back({key, std::move(members)});
  return groups;
}

SourceRow source_row(const SourceGroup& group, const std::vector<sources::ScanTarget>& targets) {
  SourceRow row;
  row.key = group.key;
  row.count = group.targets.size();
  std::set<std::string> editors;
  for (auto i : group.targets) editors.insert(targets[i].editor.display);
  row.editors = fmt::format("{}", fmt::join(editors, ", "));
  if (!group.targets.empty()) {
    const auto& first = targets[group.targets.front()];
    row.parser =
        first.extension_id == sources::kWorkspaceDbId ? "workspace" : sources::spec_for(first.extension_id).parser;
  }
  return row;
}

std::string scan_warning(const sources::ScanTarget& target, std::string_view what) {
  return fmt::format("{} ({}): {}", target.display, target.path.string(), what);
}

void SessionCollector::add(std::vector<Session>&& more, const ReadReport* reading) {
  std::vector<Session> kept;
  for (auto& s : more) {
    if (s.turns.empty()) continue;
    const std::size_t hash = key_hash(s);
    if (seen(s, hash)) continue;
    if (filter_) {
      const auto verdict = filter_->check(s);
      if (verdict != SessionFilter::Verdict::Keep) {
        if (verdict == SessionFilter::Verdict::NoTime) ++without_time_;
        left_out_index_.emplace(hash, left_out_.size());
        left_out_.push_back(Key{s.source, s.session_id, s.turns.size()});
        continue;
      }
    }
    if (sink_) {
      index_.emplace(hash, sent_.size());
      sent_.push_back(Key{s.source, s.session_id, s.turns.size()});
      kept.push_back(std::move(s));
      continue;
    }
    s.turns.shrink_to_fit();
    // By position, not by view: views of short strings move with the records.
    index_.emplace(hash, list_.size());
    list_.push_back(std::move(s));
  }
  if (sink_ && !kept.empty()) {
    const ReadReport none;
    sink_(std::move(kept), reading ? *reading : none);
  }
}

bool SessionCollector::seen(const Session& s, std::size_t hash) const {
  auto [first, last] = index_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (sink_) {
      const Key& k = sent_[it->second];
      if (k.source == s.source && k.session_id == s.session_id && k.turns == s.turns.size()) return true;
      continue;
    }
    const Session& o = list_[it->second];
    if (o.source == s.source && o.session_id == s.session_id && o.turns.size() == s.turns.size()) return true;
  }
  auto [lo, hi] = left_out_index_.equal_range(hash);
  for (auto it = lo; it != hi; ++it) {
    const Key& k = left_out_[it->second];
    if (k.source == s.source && k.session_id == s.session_id && k.turns == s.turns.size()) return true;
  }
  return false;
}

void deduplicate(std::vector<Session>& sessions) {
  SessionCollector collector;
  collector.add(std::move(sessions));
  sessions = collector.take();
}

std::vector<SummaryRow> summary_rows(const std::vector<Session>& sessions) {
  std::vector<SummaryRow> rows;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& s : sessions) {
    auto [it, fresh] = index.try_emplace(s.source, rows.size());
    if (fresh) rows.push_back({s.source, 0, 0});
    auto& row = rows[it->second];
    ++row.sessions;
    row.turns += s.turns.size();
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SummaryRow& a, const SummaryRow& b) { return a.sessions > b.sessions; });
  return rows;
}

GroupPick pick_group(const SourceGroup& group, const std::vector<sources::ScanTarget>& targets,
                     const std::vector<std::string>& names) {
  auto named = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  GroupPick pick;
  if (named("all") || named(lower(group.key))) {
    pick.ticked = true;
    return pick;
  }
  for (auto i : group.targets) {
    for (const std::string& key : sources::source_keys_of(targets[i])) {
      std::string k = lower(key);
      if (named(k) && std::find(pick.only.begin(), pick.only.end(), k) == pick.only.end()) pick.only.push_back(k);
    }
  }
  pick.ticked = !pick.only.empty();
  return pick;
}

namespace {

// A notice, not a failure: agents and the home folder's stores are read
// without any editor.
constexpr std::string_view kNoEditors = "No supported editors found (VS Code, Insiders, Cursor, Windsurf, Trae).";
constexpr std::string_view kSourcesQuestion = "Which sources to include?";

// Under --yes, and for `list`: the running editors are named and the run
// goes on, since every database is read from a snapshot.
void warn_running(const std::vector<sources::EditorInstall>& editors, const CollectView& view) {
  auto running = sources::which_running(editors);
  if (running.empty()) return;
  warn(view, term::styled(term::kWarning, term::escape(fmt::format("⚠ Running: {} — their databases are read from "
                                                                   "snapshots, so the newest chats may be missing.",
                                                                   fmt::join(running, ", ")))));
}

// The ticked source groups, each with the source keys it is kept for; no
// value when the person chose none ("Nothing selected.").
std::optional<std::vector<GroupPick>> choose_groups(const std::vector<SourceGroup>& groups,
                                                    const std::vector<sources::ScanTarget>& targets, Pick pick,
                                                    const std::vector<std::string>& names, const CollectView& view) {
  term::Console& out = *view.out;
  if (view.show) term::section("Select sources", "✦", out);
  std::vector<GroupPick> picks(groups.size());
  if (pick == Pick::Ask) {
    std::vector<term::Choice> choices;
    for (const auto& g : groups) choices.push_back({g.key, g.key, true});
    auto answer = term::checkbox(kSourcesQuestion, choices);
    if (!answer || answer->empty()) return std::nullopt;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      picks[i].ticked = std::find(answer->begin(), answer->end(), groups[i].key) != answer->end();
    }
    return picks;
  }

  std::vector<std::string> shown;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    picks[i] = pick == Pick::All ? GroupPick{true, {}} : pick_group(groups[i], targets, names);
    if (!picks[i].ticked) continue;
    shown.push_back(picks[i].only.empty() ? groups[i].key
                                          : fmt::format("{} ({})", groups[i].key, fmt::join(picks[i].only, ", ")));
  }
  if (view.show)
    term::answered(kSourcesQuestion, shown.empty() ? "none" : fmt::format("{}", fmt::join(shown, ", ")), out);
  return picks;
}

// Names given to --source that no group found here answers to.
void note_unmatched(const std::vector<std::string>& names, const std::vector<SourceGroup>& groups,
                    const std::vector<sources::ScanTarget>& targets, const CollectView& view) {
  for (const std::string& n : names) {
    if (n == "all") continue;
    bool found = false;
    for (const auto& g : groups) found = found || pick_group(g, targets, {n}).ticked;
    if (!found) warn(view, term::styled(term::kWarning, "⚠ Not found here: --source " + term::escape(n)));
  }
}

// The sessions the archive keeps, filtered and de-duplicated as a reading
// of the stores would be.
Collected collect_from_archive(const ExportOptions& options, const CollectView& view) {
  namespace fs = std::filesystem;
  const fs::path path =
      options.read.archive->empty() ? archive::default_archive_path(platform::env_named) : *options.read.archive;
  Collected result;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    view.err->print(term::styled(
        term::kWarning, fmt::format("No archive at {}: quorvel sync makes one.", term::escape(path.string()))));
    result.ended = Status::Failed;
    return result;
  }
  SessionCollector collected(options.filter.active() ? &options.filter : nullptr);
  GoneSessions gone;
  try {
    archive::Archive ar = archive::Archive::for_reading(path);
    ar.for_each_session(std::nullopt, [&](archive::ArchivedSession& a) {
      a.session.gone_since = std::move(a.gone_since);
      gone.add(a.session);
      std::vector<Session> one;
      one.push_back(std::move(a.session));
      collected.add(std::move(one));
    });
  } catch (const archive::ArchiveError& e) {
    view.err->print(term::styled(term::kWarning, term::escape(e.what())));
    result.ended = Status::Failed;
    return result;
  }
  result.sessions = collected.take();
  result.left_out = collected.left_out();
  result.without_time = collected.without_time();
  if (gone.count() > 0) {
    view.out->print(term::styled(term::kMuted,
                                 fmt::format("The archive keeps {} whose source no longer has {}.",
                                             count_text(gone.count(), "session"), gone.count() == 1 ? "it" : "them")));
    gone.print(*view.out);
  }
  return result;
}

}  // namespace

Collected collect_sessions(const ExportOptions& options, CollectView view, const SessionSink& sink) {
  if (!view.out) view.out = &term::console();
  if (!view.err) view.err = &term::error_console();
  if (options.read.archive) return collect_from_archive(options, view);
  term::Console& out = *view.out;
  const bool yes = !view.ask;
  const Pick source = source_pick(options.read, yes);
  const Pick agents = agent_pick(options.read, yes);
  const std::vector<std::string> no_names;
  const auto& source_names = options.read.sources ? *options.read.sources : no_names;
  const auto& agent_names = options.read.agents ? *options.read.agents : no_names;

  Collected result;
  SessionCollector collected(options.filter.active() ? &options.filter : nullptr);
  if (sink) collected.send_to(sink);
  bool found_sources = false;

  if (view.show) term::section("Detecting editors", "🔍", out);
  auto editors = sources::find_editors();
  if (editors.empty()) {
    // Command-line agents and desktop apps are read without any editor.
    notice(out, term::escape(kNoEditors));
  } else if (view.show) {
    print_editor_table(editors, out);
  }

  std::vector<sources::ScanTarget> targets;
  std::vector<SourceGroup> groups;
  std::vector<std::string> problems;
  if (!editors.empty() && source != Pick::None) {
    if (view.ask) {
      if (!prompt_close_editors(editors, sources::run_listing_tool, {0, &out})) {
        out.print();
        out.print(fmt::format("[{0}]Aborted.[/{0}]", term::kError));
        result.ended = Status::Ok;
        return result;
      }
    } else {
      warn_running(editors, view);
    }

    if (view.show) term::section("Discovering chat sources", "📂", out);
    {
      std::optional<term::Status> status;
      if (view.show) status.emplace("[cyan]Scanning editors for extensions and workspaces...[/cyan]", out);
      targets = sources::discover_targets(editors, problems);
    }
    // Before the sources table, or before "nothing detected": either would
    // otherwise hide why a source is missing.
    for (const auto& p : problems) {
      warn(view, warning("warn", p));
    }
  }
  if (source != Pick::None) {
    // Stores in the home folder (Continue's sessions, which its JetBrains
    // plug-in writes too) are sources whatever editors are installed; they
    // join the group of an editor's extension of the same name.
    const bool had_editor_targets = !targets.empty();
    for (auto& t : sources::home_targets()) targets.push_back(std::move(t));
    groups = group_targets(targets);
    if (!editors.empty() && !had_editor_targets) notice(out, "No chat extensions or workspace data detected.");
  }
  found_sources = !groups.empty();

  bool sources_read = false;
  if (!groups.empty()) {
    if (view.show) print_sources_table(groups, targets, out);
    auto picks = choose_groups(groups, targets, source, source_names, view);
    if (!picks) {
      out.print(fmt::format("[{0}]Nothing selected.[/{0}]", term::kError));
      result.ended = Status::Ok;
      return result;
    }
    if (source == Pick::Named) note_unmatched(source_names, groups, targets, view);

    std::vector<Included> included;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!(*picks)[i].ticked) {
        // A global database left out by choice loses nothing: the composers
        // its workspaces name are not looked for there.
        for (auto t : groups[i].targets) {
          if (targets[t].kind == sources::kKindGlobalDb) result.reading.store_read(targets[t].path / "state.vscdb");
        }
        continue;
      }
      for (auto t : groups[i].targets) included.push_back({&targets[t], &(*picks)[i].only});
    }
    // The global databases come last, so that the workspaces that name
    // their composers have been read when they are.
    std::stable_partition(included.begin(), included.end(),
                          [](const Included& in) { return in.target->kind != sources::kKindGlobalDb; });
    if (view.show) term::section("Parsing chat history", "⟳", out);
    std::vector<std::string> warnings;
    scan_targets(included, warnings, collected, result.reading, out, view.show || out.is_terminal());
    sources_read = !included.empty();
    for (const auto& w : warnings) {
      warn(view, warning("warn", w));
    }
  } else if (source == Pick::Named) {
    note_unmatched(source_names, groups, targets, view);
  }

  const AgentsPulled pulled = pull_external_agents(agents, agent_names, collected, result.reading, view, sources_read);
  const bool found_agents = pulled.detected;
  result.agents_declined = pulled.declined;
  // What the readers met and could not use, one line per source: a store
  // whose shape changed is said out loud, not dropped in silence.
  for (const auto& w : result.reading.warnings()) {
    warn(view, warning("warn", w));
  }
  // A panel is for a person at a terminal; a script's log keeps the summary.
  if (view.show && out.is_terminal()) print_tip(out);

  result.sessions = collected.take();
  // The readers' working memory, freed in the workers' own allocation
  // arenas, goes back to the system before the writers need theirs.
  malloc_trim(0);
  // Only what was looked for can be reported as not found.
  result.found_nothing = source != Pick::None && agents != Pick::None && !found_sources && !found_agents;
  result.left_out = collected.left_out();
  result.without_time = collected.without_time();
  return result;
}

std::string left_out_notice(const Collected& c) {
  if (c.left_out == 0) return {};
  return fmt::format(
      "{} left out by --since, --until or --project{}.", count_text(c.left_out, "session"),
      c.without_time > 0 ? fmt::format(", {} of them for having no time", thousands(c.without_time)) : "");
}

Status run_export(const ExportOptions& options) {
  auto& out = term::console();
  // On a terminal only: in a script's log the art is noise.
  if (out.is_terminal()) term::render_banner(out);
  Collected c = collect_sessions(options, {&out, true, !options.output.yes});
  if (c.ended) return *c.ended;

  const std::vector<Session>& sessions = c.sessions;
  if (sessions.empty()) {
    out.print();
    if (c.agents_declined) {
      // The agents found were left out by the person: nothing was lost.
      out.print(fmt::format("[{0}]Nothing selected.[/{0}]", term::kError));
    } else if (c.found_nothing) {
      notice(out, "No chat history found: no editor chat source and no AI tool outside the editors.");
    } else if (c.left_out > 0) {
      notice(out, fmt::format("No chat sessions match --since, --until or --project ({} left out).", c.left_out));
    } else {
      notice(out, "No chat sessions found.");
    }
    return Status::Ok;
  }
  auto total_turns = print_summary(sessions, out);
  if (c.left_out > 0) notice(out, left_out_notice(c));

  OutputRun run = select_output_and_write(sessions, options.output, {}, {}, &c.reading);
  if (run.result) term::done(sessions, total_turns, run.result->first, run.result->second, out, run.notes);
  return run.status;
}

}  // namespace quorvel::cli
