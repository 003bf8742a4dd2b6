#include "cli/export_flow.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "cli/cli.h"
#include "cli/output_picker.h"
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

void print_editor_table(const std::vector<sources::EditorInstall>& editors) {
  term::Table table;
  table.frame = false;
  table.header_style = fmt::format("bold {}", term::kAccent);
  table.columns = {{"Editor", "bold"}, {"User directory", "dim"}};
  for (const auto& e : editors) table.add_row({e.display, e.user_dir.string()});
  term::print(table);
}

void print_sources_table(const std::vector<SourceGroup>& groups, const std::vector<sources::ScanTarget>& targets) {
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
  term::print(table);
}

// Scans the chosen targets under the progress display; failures become
// warnings, printed once the display has ended.
void scan_targets(const std::vector<const sources::ScanTarget*>& included, std::vector<std::string>& warnings,
                  SessionCollector& sessions) {
  term::Progress progress("Scanning targets...", included.size());
  for (const auto* target : included) {
    progress.set_description("Scanning [cyan]" + term::escape(target->display) + "[/cyan]");
    try {
      sessions.add(sources::scan_target(*target));
    } catch (...) {
      warnings.push_back(scan_warning(*target, describe(std::current_exception())));
    }
    progress.advance();
  }
  progress.stop();
}

void pull_external_agents(SessionCollector& sessions) {
  auto all = sources::enumerate_external_sources();
  std::vector<sources::ExternalSource*> detected;
  for (auto& s : all) {
    if (s.detected) detected.push_back(&s);
  }
  if (detected.empty()) return;

  term::section("External AI agents detected", "⨁");
  term::Table table;
  table.title = "[bold]Outside VS Code & forks[/bold]";
  table.header_style = term::kHeader;
  table.border_style = term::kRule;
  table.columns = {
      {"Agent", fmt::format("bold {}", term::kSecondary)}, {"Kind", std::string(term::kWarning)}, {"Note", "dim"}};
  std::vector<term::Choice> choices;
  for (const auto* s : detected) {
    table.add_row({s->display, s->kind, s->note});
    choices.push_back({s->display, s->key, true});
  }
  term::print(table);

  auto answer = term::checkbox("Pull conversations from these agents too?", choices);
  std::set<std::string> picked;
  if (answer) picked.insert(answer->begin(), answer->end());
  for (const auto* s : detected) {
    if (!picked.contains(s->key)) continue;
    try {
      sessions.add(s->parser());
    } catch (...) {
      term::console().print(fmt::format("[{0}]⚠ {1}:[/{0}] {2}", term::kWarning, term::escape(s->display),
                                        term::escape(describe(std::current_exception()))));
    }
  }
}

void print_tip() {
  term::console().print();
  term::Panel tip;
  tip.title = "[bold]Tip[/bold]";
  tip.border_style = term::kMuted;
  tip.padding = {1, 2, 1, 2};
  tip.text("Cloud AI chats (ChatGPT, Claude.ai, Gemini, Grok, ...) can't be scraped locally.", term::kBody);
  tip.text("Use the curated prompt library to export them from the chat itself:", term::kBody);
  tip.line("");
  auto hint = fmt::format("bold {}", term::kAccent);
  tip.text("   quorvel prompt chatgpt      # print export prompt", hint);
  tip.text("   quorvel import exported.json  # then ingest the JSON", hint);
  term::print(tip);
}

std::size_t print_summary(const std::vector<Session>& sessions) {
  term::section("Summary", "∑");
  auto rows = summary_rows(sessions);
  std::size_t total_turns = 0;
  for (const auto& r : rows) total_turns += r.turns;

  term::Table table;
  table.title = fmt::format("[bold]{}[/bold] sessions  ·  [bold]{}[/bold] turns  ·  [bold]{}[/bold] sources",
                            sessions.size(), total_turns, rows.size());
  table.header_style = term::kHeader;
  table.border_style = term::kRule;
  table.columns = {{"Source", fmt::format("bold {}", term::kSecondary)},
                   {"Sessions", std::string(term::kSuccess), true},
                   {"Turns", std::string(term::kWarning), true}};
  for (const auto& r : rows) table.add_row({r.source, std::to_string(r.sessions), std::to_string(r.turns)});
  term::print(table);
  return total_turns;
}

}  // namespace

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

void SessionCollector::add(std::vector<Session>&& more) {
  for (auto& s : more) {
    if (s.turns.empty() || seen(s)) continue;
    s.turns.shrink_to_fit();
    // By position, not by view: views of short strings move with the records.
    index_.emplace(key_hash(s), list_.size());
    list_.push_back(std::move(s));
  }
}

bool SessionCollector::seen(const Session& s) const {
  auto [first, last] = index_.equal_range(key_hash(s));
  for (auto it = first; it != last; ++it) {
    const Session& o = list_[it->second];
    if (o.source == s.source && o.session_id == s.session_id && o.turns.size() == s.turns.size()) return true;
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

void run_export() {
  auto& out = term::console();
  term::render_banner();
  term::section("Detecting editors", "🔍");
  auto editors = sources::find_editors();
  if (editors.empty()) {
    out.print(fmt::format("[{0}]✗ No supported editors found (VS Code, Insiders, Cursor, Windsurf, Trae).[/{0}]",
                          term::kError));
    return;
  }
  print_editor_table(editors);

  if (!prompt_close_editors(editors)) {
    out.print();
    out.print(fmt::format("[{0}]Aborted.[/{0}]", term::kError));
    return;
  }

  term::section("Discovering chat sources", "📂");
  std::vector<sources::ScanTarget> targets;
  std::vector<std::string> problems;
  {
    term::Status status("[cyan]Scanning editors for extensions and workspaces...[/cyan]");
    targets = sources::discover_targets(editors, problems);
  }
  // Before the sources table, or before "nothing detected": either would
  // otherwise hide why a source is missing.
  for (const auto& p : problems) {
    out.print(fmt::format("[{0}]⚠ warn:[/{0}] {1}", term::kWarning, term::escape(p)));
  }
  auto groups = group_targets(targets);
  if (groups.empty()) {
    out.print(fmt::format("[{0}]No chat extensions or workspace data detected.[/{0}]", term::kWarning));
    return;
  }
  print_sources_table(groups, targets);

  term::section("Select sources", "✦");
  std::vector<term::Choice> choices;
  for (const auto& g : groups) choices.push_back({g.key, g.key, true});
  auto answer = term::checkbox("Which sources to include?", choices);
  if (!answer || answer->empty()) {
    out.print(fmt::format("[{0}]Nothing selected.[/{0}]", term::kError));
    return;
  }
  std::set<std::string> ticked(answer->begin(), answer->end());
  std::vector<const sources::ScanTarget*> included;
  bool continue_chosen = false;
  for (const auto& g : groups) {
    if (!ticked.contains(g.key)) continue;
    if (g.key.find("Continue") != std::string::npos) continue_chosen = true;
    for (auto i : g.targets) included.push_back(&targets[i]);
  }

  term::section("Parsing chat history", "⟳");
  std::vector<std::string> warnings;
  SessionCollector collected;
  scan_targets(included, warnings, collected);
  if (continue_chosen) collected.add(sources::scan_continue_home());
  for (const auto& w : warnings) {
    out.print(fmt::format("[{0}]⚠ warn:[/{0}] {1}", term::kWarning, term::escape(w)));
  }

  pull_external_agents(collected);
  print_tip();

  auto sessions = collected.take();
  if (sessions.empty()) {
    out.print();
    out.print(fmt::format("[{0}]No chat sessions found.[/{0}]", term::kWarning));
    return;
  }
  auto total_turns = print_summary(sessions);

  auto result = select_output_and_write(sessions);
  if (result) term::done_panel(sessions, total_turns, result->first, result->second);
}

}  // namespace quorvel::cli
