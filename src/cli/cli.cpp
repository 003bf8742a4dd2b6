/*
 * Runs the quorvel command line. kCommands has one row per command; build_parser turns each row
 * into a CLI11 subcommand whose options write into one shared Command, and whose callback records
 * which command was chosen. run_cli puts export in front of arguments that begin with an export
 * flag, parses them, then builds ExportOptions and calls the chosen row's handler. Parse errors
 * and UsageError both print the command's usage line and end with the usage status. The file also
 * holds the prompt command, the value lists for completion, and clipboard copying through
 * whichever system tool works.
 */
#include "cli/cli.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/export_flow.h"
#include "cli/import.h"
#include "cli/list.h"
#include "cli/schedule.h"
#include "cli/search.h"
#include "cli/show.h"
#include "cli/sync.h"
#include "model/text.h"
#include "prompts/prompts.h"
#include "term/console.h"
#include "term/questions.h"
#include "term/theme.h"
#include "term/ui.h"
#include "term/widgets.h"
#include "version.h"
#include "writers/writers.h"

namespace quorvel::cli {

namespace {

// One clipboard program: the argument list to run, and whether it is fed UTF-16LE with a byte
// order mark instead of UTF-8.
struct ClipboardTool {
  platform::Os os;  // Linux stands for every other system
  std::vector<std::string> argv;
  bool utf16;
};

const std::vector<ClipboardTool>& clipboard_tools() {
  // Within one system the tools are tried in this order, and the first that succeeds ends the
  // search.
  static const std::vector<ClipboardTool> kTools = {
      {platform::Os::MacOS, {"pbcopy"}, false},
      {platform::Os::Windows, {"clip"}, true},
      {platform::Os::Linux, {"xclip", "-selection", "clipboard"}, false},
      {platform::Os::Linux, {"wl-copy"}, false},
      {platform::Os::Linux, {"xsel", "-b"}, false},
  };
  return kTools;
}

// The exit statuses, as every help text states them.
constexpr std::string_view kStatuses =
    "Exit status: 0 done, nothing to do, or stopped by you (Nothing selected, Aborted); 1 something asked for "
    "could not be done (an import file missing, unreadable, invalid or without sessions, an output folder that "
    "cannot be made, a format that failed, a clipboard copy that no tool took); 2 the command line; 130 "
    "interrupted (Ctrl-C).";

constexpr std::string_view kExportFooter =
    "Each flag answers one question, which is then not asked; --yes takes the default of every other one. "
    "Naming sources or agents reads only what is named.\n\n"
    "Keys: arrows move, space ticks, enter confirms, esc cancels the open question (it goes unanswered), Ctrl-C "
    "ends the run.\n"
    "Line mode: with standard input not a terminal, each question reads one line: a choice's number or text, "
    "numbers apart by commas for several choices (- for none), y or n, or an empty line for the default.\n"
    "NO_COLOR=1 turns colour off.\n\n";

std::string comma_list(const std::vector<std::string>& values) { return fmt::format("{}", fmt::join(values, ", ")); }

// --source, --agent, --no-agents and the filters: what export and list read.
void add_source_flags(CLI::App* cmd, ExportFlags& f) {
  std::vector<std::string> keys;
  for (const auto& v : source_values()) {
    // Only entries already in lower case are listed as keys in the help text.
    if (lower(v) == v) keys.push_back(v);
  }
  cmd->add_option("--source", f.sources,
                  "read this editor source (repeatable or comma list; any letter case): " + comma_list(keys) +
                      ", or a name from the sources table (\"VS Code workspace DBs\", \"Cline\", ...)")
      ->type_name("KEY");
  auto* agent =
      cmd->add_option("--agent", f.agents,
                      "read this AI tool outside the editors (repeatable or comma list): " + comma_list(agent_values()))
          ->type_name("KEY");
  auto* none =
      cmd->add_flag("--no-agents", f.no_agents, "read no AI tool outside the editors")->disable_flag_override();
  // CLI11 refuses a command line that gives --agent and --no-agents together.
  agent->excludes(none);
}

// Declared ahead because add_read_flags, just below, calls it before its definition.
void add_filter_flags(CLI::App* cmd, ExportFlags& f);

void add_read_flags(CLI::App* cmd, ExportFlags& f) {
  add_source_flags(cmd, f);
  cmd->add_flag("--from-archive", f.from_archive,
                "read the sessions from the archive quorvel sync keeps, those their sources deleted included")
      ->disable_flag_override();
  cmd->add_option("--archive", f.archive, "read the sessions from this archive (implies --from-archive)")
      ->type_name("PATH");
  add_filter_flags(cmd, f);
}

// --since, --until and --project: which sessions are kept.
void add_filter_flags(CLI::App* cmd, ExportFlags& f) {
  cmd->add_option("--since", f.since,
                  "keep sessions from this date (YYYY-MM-DD, local time) or date and time on; a session's time is "
                  "its created time, else its first turn's")
      ->type_name("TIME");
  cmd->add_option("--until", f.until, "keep sessions up to this date (the whole day) or date and time")
      ->type_name("TIME");
  cmd->add_option("--project", f.project, "keep sessions whose workspace contains TEXT (any letter case)")
      ->type_name("TEXT");
}

// The output picker's flags: what export and import write.
void add_output_flags(CLI::App* cmd, ExportFlags& f) {
  cmd->add_option("--format", f.formats, "write this format (repeatable or comma list): " + comma_list(format_values()))
      ->type_name("NAME");
  cmd->add_option("--shape", f.shape, "one record per session, or one merged corpus: " + comma_list(shape_values()))
      ->type_name("SHAPE");
  auto* on =
      cmd->add_flag("--screenshots", f.screenshots, "save image attachments to screenshots/")->disable_flag_override();
  auto* off = cmd->add_flag("--no-screenshots", f.no_screenshots, "save no image attachments")->disable_flag_override();
  on->excludes(off);
  cmd->add_option("--out", f.out, "output folder (default: ./quorvel-output)")->type_name("DIR");
  cmd->add_option("--name", f.name,
                  "file-name pattern (default: quorvel_{source}_{time}); tokens: {source} the sessions' source (two "
                  "joined by -, all for more or a merged file), {date} the earliest turn's day (YYYY-MM-DD), {time} "
                  "or {exported} the export's local time (YYYY-MM-DD_HH-MM)")
      ->type_name("PATTERN");
  cmd->add_option("--bundle-tokens", f.bundle_tokens,
                  fmt::format("the memory bundle's budget per part, in tokens of about 4 bytes (default: {}): a "
                              "larger corpus comes in parts, the newest sessions first",
                              writers::kDefaultBundleTokens))
      ->type_name("N");
  cmd->add_option("--redact", f.redact,
                  "mask likely secrets (keys, tokens, passwords) as [REDACTED:<rule>]: share masks the files meant for "
                  "an AI service (memory bundle, OpenAI messages; the default), all masks every file, none masks "
                  "nothing")
      ->type_name("MODE");
  cmd->add_flag("--yes,-y", f.yes, "ask nothing: every question no flag answers takes its default")
      ->disable_flag_override();
}

// The kinds of value `__complete` lists, each from its table.
struct ValueList {
  std::string_view kind;
  // A function rather than a list, so the table stays constexpr and each list is made only when
  // asked for.
  std::vector<std::string> (*values)();
};

std::vector<std::string> service_values() {
  std::vector<std::string> out;
  for (const auto& [key, display] : prompts::list_services()) out.emplace_back(key);
  return out;
}

constexpr ValueList kValueLists[] = {
    {"formats", format_values}, {"sources", source_values},   {"agents", agent_values},
    {"shapes", shape_values},   {"services", service_values}, {"redact", redact_values},
};

std::string describe_tool(const std::vector<std::string>& argv, const platform::ProcessResult& r) {
  // A tool that could not be started reports "not found", a negative status reports no normal
  // exit, and any other status is shown as is, for example "xclip (exit status 1)".
  if (!r.started) return argv.front() + " (not found)";
  if (r.status < 0) return argv.front() + " (did not exit normally)";
  return fmt::format("{} (exit status {})", argv.front(), r.status);
}

// Copies the text, reports how that went, and gives the status.
Status copy_and_report(std::string_view text, std::string_view done, term::Console& out, term::Console& err) {
  ClipboardResult r = copy_to_clipboard(text);
  if (r.copied) {
    out.print(term::styled(term::kSuccess, done));
    return Status::Ok;
  }
  // An empty tried list means no tool was run at all.
  err.print(term::styled(term::kError, "✗ Not copied to the clipboard:") + " " +
            term::escape(r.tried.empty() ? std::string("no clipboard tool for this system")
                                         : "tried " + fmt::format("{}", fmt::join(r.tried, ", "))));
  return Status::Failed;
}

void print_version() {
  term::console().print(term::styled(fmt::format("bold {}", term::kAccent), "quorvel") + fmt::format(" v{}", kVersion));
}

// What a command's handler is given.
struct Invocation {
  // References into run_cli's locals, valid only while the handler runs.
  const Command& cmd;
  const ExportOptions& options;
  const CLI::App& app;
};

// One command: its word, the line the program's help shows for it (empty:
// hidden), what its usage line shows after the word, the text its help ends
// with before the exit statuses (none: no footer), its arguments and flags,
// and its handler. A command line that does not fit throws UsageError.
struct CommandRow {
  std::string_view name;
  std::string_view help;
  std::string_view usage;
  // An empty footer still gets the exit statuses appended; no value gives the command no footer of
  // its own.
  std::optional<std::string_view> footer;
  void (*add)(CLI::App& cmd, Command& into);
  Status (*run)(const Invocation& in);
  // The rows that set this to false (search, show, version, help and __complete) get no -q flag.
  bool quiet = true;  // takes -q/--quiet
};

void add_export(CLI::App& cmd, Command& into) {
  add_read_flags(&cmd, into.flags);
  add_output_flags(&cmd, into.flags);
}

void add_import(CLI::App& cmd, Command& into) {
  // The size limit is shown in MiB: shifting the byte count right by 20 divides it by 1,048,576.
  cmd.add_option("file", into.file,
                 fmt::format("path to exported JSON (a regular file of at most {} MiB), or to a ChatGPT, "
                             "Claude.ai, Grok or Gemini Takeout data export: its zip, folder or conversation file",
                             kMaxImportBytes >> 20));
  add_output_flags(&cmd, into.flags);
  cmd.add_flag("--to-archive", into.to_archive,
               "store the sessions into the archive quorvel sync keeps instead of writing files; asks nothing")
      ->disable_flag_override();
  // run_import treats a given --archive as --to-archive.
  cmd.add_option("--archive", into.archive, "the archive to store into (implies --to-archive; default as for sync)")
      ->type_name("PATH");
}

void add_list(CLI::App& cmd, Command& into) {
  add_read_flags(&cmd, into.flags);
  cmd.add_flag("--json", into.json, "one JSON object per line: source, session_id, created, turns, workspace, title")
      ->disable_flag_override();
}

void add_sync(CLI::App& cmd, Command& into) {
  add_source_flags(&cmd, into.flags);
  cmd.add_option("--archive", into.archive,
                 "the archive to keep (default: $QUORVEL_ARCHIVE, else $XDG_DATA_HOME/quorvel/archive.sqlite)")
      ->type_name("PATH");
  auto* check = cmd.add_flag("--check", into.check, "check the archive's integrity; read and write nothing else")
                    ->disable_flag_override();
  std::vector<std::string> words;
  for (const Frequency& f : frequencies()) words.emplace_back(f.word);
  // IsMember limits WHEN to the frequency words the help lists.
  auto* schedule = cmd.add_option("--schedule", into.schedule,
                                  "run the sync " + fmt::format("{}", fmt::join(words, " or ")) +
                                      " from now on (a systemd user timer, else the crontab line to add)")
                       ->type_name("WHEN")
                       ->check(CLI::IsMember(words));
  auto* unschedule =
      cmd.add_flag("--unschedule", into.unschedule, "remove the scheduled sync")->disable_flag_override();
  auto* full =
      cmd.add_flag("--full", into.full, "read every store again, also those that did not change since the last sync")
          ->disable_flag_override();
  // These three lines make --check, --schedule, --unschedule and --full pairwise exclusive: each
  // of the six pairs is refused.
  check->excludes(schedule)->excludes(unschedule)->excludes(full);
  schedule->excludes(unschedule)->excludes(full);
  unschedule->excludes(full);
}

void add_archive_flag(CLI::App& cmd, Command& into) {
  cmd.add_option("--archive", into.archive,
                 "the archive to read (default: $QUORVEL_ARCHIVE, else $XDG_DATA_HOME/quorvel/archive.sqlite)")
      ->type_name("PATH");
}

void add_search(CLI::App& cmd, Command& into) {
  // expected(1, -1) takes every remaining word; run_search joins them with single spaces into one
  // query.
  cmd.add_option("query", into.query,
                 "words to find (kube finds kubernetes), \"an exact phrase\", -word to leave out; C++, std::vector, "
                 "--flag or a/b.cpp are found whole (put -- before a query that starts with a dash)")
      ->required()
      ->expected(1, -1);
  add_archive_flag(cmd, into);
  cmd.add_option("--source", into.archived_sources,
                 "keep sessions of this source as the archive names it (repeatable or comma list)")
      ->type_name("NAME");
  cmd.add_option("--agent", into.archived_agents, "keep sessions of this AI tool (repeatable or comma list)")
      ->type_name("KEY");
  add_filter_flags(&cmd, into.flags);
  cmd.add_option("--role", into.role, "look only in turns of this role: user, assistant or tool")
      ->type_name("ROLE")
      ->check(CLI::IsMember({"user", "assistant", "tool"}));
  cmd.add_option("--limit", into.limit, "show at most N sessions (default: 20)")->type_name("N");
  cmd.add_flag("--json", into.json,
               "one JSON object per line: key, short_id, source, session_id, title, created, workspace, score, "
               "turn, snippet, gone_since")
      ->disable_flag_override();
}

void add_show(CLI::App& cmd, Command& into) {
  cmd.add_option("id", into.id, "the session: the short id search shows (or its start), or its key source/session_id")
      ->required();
  add_archive_flag(cmd, into);
  cmd.add_option("--turn", into.turn, "start at this turn (numbered from 0, as search --json gives it)")
      ->type_name("N");
  cmd.add_option("--format", into.show_format, "text (default), md (the Markdown export) or json (the JSON export)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "md", "json"}));
}

void add_prompt(CLI::App& cmd, Command& into) {
  cmd.add_option("service", into.service, "service key (chatgpt, claude, gemini, grok, perplexity, ...)");
  // No "--copy=false" and the like: a switch is either given or not.
  cmd.add_flag("--batch", into.batch, "use the 'all conversations' variant")->disable_flag_override();
  cmd.add_flag("--copy", into.copy, "copy to clipboard without prompting")->disable_flag_override();
}

void add_nothing(CLI::App&, Command&) {}

void add_help(CLI::App& cmd, Command& into) { cmd.add_option("command", into.words, "the command")->expected(0, 1); }

// At most two words: the list kind and, for flags, a command.
void add_complete(CLI::App& cmd, Command& into) { cmd.add_option("what", into.words)->expected(0, 2); }

Status run_export_command(const Invocation& in) { return run_export(in.options); }

Status run_import(const Invocation& in) {
  // --archive alone is enough to store into the archive.
  const bool to_archive = in.cmd.to_archive || in.cmd.archive;
  // Without a file, only a run that may ask is let through; --yes or storing into the archive
  // needs the path on the command line.
  if ((!in.cmd.file || in.cmd.file->empty()) && (in.options.output.yes || to_archive)) {
    throw UsageError(to_archive ? "import --to-archive needs the file's path" : "import --yes needs the file's path");
  }
  const ExportFlags& f = in.cmd.flags;
  // Any output flag given together with --to-archive is refused rather than ignored.
  if (to_archive && (!f.formats.empty() || f.shape || f.out || f.name || f.redact || f.bundle_tokens || f.screenshots ||
                     f.no_screenshots)) {
    throw UsageError("--to-archive writes no files: the output flags do not go with it");
  }
  std::optional<std::filesystem::path> archive;
  if (to_archive) archive = archive_to_import_into(in.cmd.archive);
  return cmd_import(in.cmd.file, in.options.output, archive);
}

Status run_list(const Invocation& in) { return cmd_list(in.options, in.cmd.json); }

Status run_sync(const Invocation& in) {
  SyncRequest request{in.options, std::nullopt, in.cmd.check, in.cmd.schedule, in.cmd.unschedule, in.cmd.full};
  if (in.cmd.archive) {
    // An empty --archive is refused; with no --archive, request.archive stays unset.
    if (in.cmd.archive->empty()) throw UsageError("--archive needs a path");
    request.archive = *in.cmd.archive;
  }
  return cmd_sync(request);
}

// The archive a command names, else the default one.
std::optional<std::filesystem::path> archive_flag(const Command& cmd) {
  if (!cmd.archive) return std::nullopt;
  // An absent --archive gives no value, which leaves the default to the command; an empty one is
  // refused here.
  if (cmd.archive->empty()) throw UsageError("--archive needs a path");
  return std::filesystem::path(*cmd.archive);
}

// Names typed once each, or as comma lists, blanks trimmed.
void add_names(std::vector<std::string>& to, const std::vector<std::string>& typed) {
  for (const std::string& t : typed) {
    std::string_view rest = t;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view part = trim_view(rest.substr(0, comma));
      if (!part.empty()) to.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

Status run_search(const Invocation& in) {
  // Zero or a negative number is refused here, which also keeps the size_t cast below from
  // wrapping.
  if (in.cmd.limit < 1)
    throw UsageError(fmt::format("--limit: {} is not a number of sessions (at least 1)", in.cmd.limit));
  SearchRequest request;
  request.query = fmt::format("{}", fmt::join(in.cmd.query, " "));
  request.archive = archive_flag(in.cmd);
  add_names(request.filter.sources, in.cmd.archived_sources);
  // Sources and agents both end up in the filter's one source list.
  add_names(request.filter.sources, in.cmd.archived_agents);
  request.filter.role = in.cmd.role;
  // Dates and project come from the ExportOptions built from the shared filter flags.
  request.filter.since = in.options.filter.since;
  request.filter.until = in.options.filter.until;
  request.filter.project = in.options.filter.project;
  request.limit = static_cast<std::size_t>(in.cmd.limit);
  request.json = in.cmd.json;
  return cmd_search(request, term::console(), term::error_console());
}

Status run_show(const Invocation& in) {
  ShowRequest request;
  request.id = in.cmd.id.value_or("");
  request.archive = archive_flag(in.cmd);
  if (in.cmd.turn) {
    // A negative turn is refused before the cast to size_t, where it would wrap to a huge number.
    if (*in.cmd.turn < 0) throw UsageError(fmt::format("--turn: {} is not a turn (they count from 0)", *in.cmd.turn));
    request.turn = static_cast<std::size_t>(*in.cmd.turn);
  }
  // Any other value, text included, leaves request.format as ShowRequest sets it.
  if (in.cmd.show_format == "md") request.format = ShowFormat::Markdown;
  if (in.cmd.show_format == "json") request.format = ShowFormat::Json;
  return cmd_show(request, term::console(), term::error_console());
}

Status run_prompt(const Invocation& in) { return cmd_prompt(in.cmd.service, in.cmd.batch, in.cmd.copy); }

Status run_version(const Invocation&) {
  print_version();
  return Status::Ok;
}

Status run_help(const Invocation& in);

Status run_complete(const Invocation& in) {
  // No value means the kind or its arguments were not recognised. Words go straight to std::cout,
  // one per line, without styling.
  auto words = completion_words(in.app, in.cmd.words);
  if (!words) throw UsageError("__complete: unknown list");
  for (const auto& w : *words) std::cout << w << "\n";
  return Status::Ok;
}

// The commands, in the order the help lists them. A new command is one row
// here and its handler.
constexpr CommandRow kCommands[] = {
    {"export", "interactive export of local AI chat history (default)", "[-h] [flags] (see quorvel help export)",
     kExportFooter, add_export, run_export_command},
    {"import", "ingest a JSON file from the export prompt library, or a chat service's own data export",
     "[-h] [output flags | --to-archive [--archive PATH]] [file]", "", add_import, run_import},
    {"list", "list the sessions an export would read, one row each", "[-h] [--json] [flags] (see quorvel help list)",
     "Rows go to standard output, notices to standard error. ", add_list, run_list},
    {"sync", "keep every session in the lasting archive, even after its source deletes it",
     "[-h] [--archive PATH] [--check | --schedule WHEN | --unschedule] [source flags]",
     "The archive is an SQLite database; sessions in it are never deleted or shortened. ", add_sync, run_sync},
    {"search", "find archived sessions by what was said in them", "[-h] [flags] [--] QUERY...",
     "Searches the archive quorvel sync keeps. Rows go to standard output; no match prints a notice on standard "
     "error and ends with status 1. ",
     add_search, run_search, false},
    {"show", "print one archived session (through the pager on a terminal)",
     "[-h] [--archive PATH] [--turn N] [--format text|md|json] ID", "An ambiguous ID lists the sessions it names. ",
     add_show, run_show, false},
    {"prompt", "print a curated export prompt for a cloud AI service", "[-h] [--batch] [--copy] [service]",
     "With standard output not a terminal, the prompt text alone is printed. ", add_prompt, run_prompt},
    {"version", "show version", "[-h]", std::nullopt, add_nothing, run_version, false},
    {"help", "show the help of quorvel or of a command", "[command]", std::nullopt, add_help, run_help, false},
    // Hidden: the lists completions and the manual page are made from.
    {"__complete", "", "[-h]", std::nullopt, add_complete, run_complete, false},
};

// The command run when none is named.
constexpr std::string_view kDefaultCommand = "export";

// A linear search by word; it returns null for an unknown word.
const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The words of the commands the help lists.
std::vector<std::string> visible_commands() {
  std::vector<std::string> out;
  for (const CommandRow& row : kCommands) {
    if (!row.help.empty()) out.emplace_back(row.name);
  }
  return out;
}

// The subcommand of a listed command, or null.
const CLI::App* listed_command(const CLI::App& app, std::string_view name) {
  // Hidden rows are refused like unknown ones, so help __complete fails. get_subcommands with an
  // empty filter lists every subcommand, not only the parsed ones.
  const CommandRow* row = find_command(name);
  if (!row || row->help.empty()) return nullptr;
  for (const auto* sub : app.get_subcommands({})) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

Status run_help(const Invocation& in) {
  const CLI::App* topic = &in.app;
  if (!in.cmd.words.empty()) {
    topic = listed_command(in.app, in.cmd.words[0]);
    if (!topic) {
      throw UsageError(fmt::format("help: unknown command \"{}\" (valid: {})", in.cmd.words[0],
                                   fmt::join(visible_commands(), ", ")));
    }
  }
  // help() of the program would show the selected command's (help's own).
  std::cout << (topic == &in.app ? in.app.get_formatter()->make_help(&in.app, "quorvel", CLI::AppFormatMode::Normal)
                                 : topic->help("quorvel"));
  return Status::Ok;
}

// The usage line of the command that the refused command line was for.
std::string usage_of(const CLI::App& app) {
  // The no-argument get_subcommands lists only the subcommands the parse reached, so a refusal
  // before any command gives the program's own usage line.
  for (const auto* sub : app.get_subcommands()) {
    if (const CommandRow* row = find_command(sub->get_name())) {
      return fmt::format("usage: quorvel {} {}", row->name, row->usage);
    }
  }
  // Double braces print literal braces, for example "usage: quorvel [-h] [-V] {export,import,...}
  // ...".
  return fmt::format("usage: quorvel [-h] [-V] {{{}}} ...", fmt::join(visible_commands(), ","));
}

// Whether a first argument is an export flag given without its command:
// a dash, and none of the program's own flags.
bool is_export_flag(std::string_view arg) {
  // Traced: --format and -y are export flags; -h, -V, a lone -, -- and a word such as sync are
  // not.
  if (!arg.starts_with("-") || arg == "-" || arg == "--") return false;
  for (std::string_view own : {"-h", "--help", "-V", "--version"}) {
    if (arg == own) return false;
  }
  return true;
}

// Edits (insertions, deletions, substitutions) between two short words.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the classic table, rewritten in place: before row[j] is overwritten it holds the
  // previous row's value, and diagonal holds the previous row's value one column to the left. For
  // example, --limt to --limit is 1 (one insertion), and --fromat to --format is 2 (two
  // substitutions).
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Deleting from a, inserting into a, or substituting (free when the characters match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The refusal's text, with "did you mean" for an unknown flag that is a
// slip away from one the command takes.
std::string with_suggestion(const CLI::App& app, const CLI::ParseError& e) {
  // Only an ExtrasError, for arguments nothing took, gets a suggestion; every other refusal keeps
  // CLI11's own text.
  std::string what = e.what();
  const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&e);
  if (!extras) return what;
  const CLI::App* cmd = &app;
  // The last subcommand the parse reached, else the program itself.
  for (const auto* sub : app.get_subcommands()) cmd = sub;
  std::vector<std::string> known;
  for (const auto* opt : cmd->get_options()) {
    for (const auto& l : opt->get_lnames()) known.push_back("--" + l);
  }
  for (const std::string& arg : cmd->remaining()) {
    if (!arg.starts_with("--")) continue;
    // Only long names are compared, and a value written with = is cut off first, so --limt=5 is
    // compared as --limt.
    const std::string flag = arg.substr(0, arg.find('='));
    const std::string* best = nullptr;
    // The test is strictly less than 3, so a flag two edits away is suggested and one three edits
    // away is not; on a tie, the earlier option wins.
    std::size_t best_distance = 3;  // two slips at most
    for (const std::string& k : known) {
      const std::size_t d = edit_distance(flag, k);
      if (d < best_distance) {
        best = &k;
        best_distance = d;
      }
    }
    // The first leftover argument with a close flag decides the message.
    if (best) return fmt::format("{} (did you mean {}?)", what, *best);
  }
  return what;
}

}  // namespace

std::unique_ptr<CLI::App> build_parser(Command& into) {
  auto app = std::make_unique<CLI::App>("Fuse scattered AI chat history into one corpus.", "quorvel");
  // Zero or one subcommand; none means the default, export.
  app->require_subcommand(0, 1);
  app->footer(std::string(kStatuses));
  app->add_flag("-V,--version", into.show_version, "show version")->disable_flag_override();
  for (const CommandRow& row : kCommands) {
    CLI::App* sub = app->add_subcommand(std::string(row.name), std::string(row.help));
    // An empty group keeps the hidden __complete out of the help.
    if (row.help.empty()) sub->group("");
    row.add(*sub, into);
    if (row.quiet) {
      sub->add_flag("-q,--quiet", into.quiet, "print nothing but warnings and errors (and what the command is for)")
          ->disable_flag_override();
    }
    if (row.footer) sub->footer(std::string(*row.footer) + std::string(kStatuses));
    // Runs when this subcommand is parsed. into must outlive the parser, because every option and
    // callback writes into it.
    sub->callback([&into, sub] { into.command = sub->get_name(); });
  }
  return app;
}

std::optional<std::vector<std::string>> completion_words(const CLI::App& app, const std::vector<std::string>& words) {
  // Traced: no words lists the commands; {"flags"} lists the program's own flags; {"flags",
  // "sync"} lists sync's long and short flags; {"formats"} calls format_values. An extra word or
  // an unknown kind gives no value.
  const std::string kind = words.empty() ? "commands" : words[0];
  if (kind == "commands") {
    if (words.size() > 1) return std::nullopt;
    return visible_commands();
  }
  if (kind == "flags") {
    const CLI::App* cmd = &app;
    if (words.size() > 1) {
      cmd = listed_command(app, words[1]);
      if (!cmd) return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto* opt : cmd->get_options()) {
      if (opt->get_positional()) continue;
      for (const auto& l : opt->get_lnames()) out.push_back("--" + l);
      for (const auto& s : opt->get_snames()) out.push_back("-" + s);
    }
    return out;
  }
  if (words.size() > 1) return std::nullopt;
  for (const ValueList& v : kValueLists) {
    if (v.kind == kind) return v.values();
  }
  return std::nullopt;
}

int run_cli(int argc, const char* const* argv) {
  Command cmd;
  auto app = build_parser(cmd);
  auto refuse = [&](std::string_view what) {
    std::cerr << usage_of(*app) << "\n"
              << "quorvel: error: " << what << "\n";
    // Every refusal, whether a parse error or a UsageError, ends with the usage status.
    return exit_code(Status::Usage);
  };
  // "quorvel [export] [flags]": flags without a command are the export's.
  std::vector<std::string> args;
  // argv[0], the program's name, is skipped; after the reversal, args.back() is the first argument
  // typed.
  for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);  // CLI11 takes them reversed
  // Appending puts the command first once reversed, so quorvel --format md becomes export --format
  // md.
  if (!args.empty() && is_export_flag(args.back())) args.emplace_back(kDefaultCommand);
  try {
    app->parse(args);
  } catch (const CLI::CallForHelp& e) {
    // app->exit prints the help and gives its exit code.
    return app->exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    return refuse(with_suggestion(*app, e));
  }

  // -V wins over any command named with it, and nothing else runs.
  if (cmd.show_version) {
    print_version();
    return 0;
  }
  // Quiet: the output's text and panels are dropped; warnings and errors
  // (the error stream) and the command's own data still go out.
  if (cmd.quiet) term::console().set_quiet(true);

  try {
    // Built inside the try, so a UsageError from it or from the handler is refused with the usage
    // line, like a parse error.
    const ExportOptions options = export_options(cmd.flags);
    // The command is empty only when none was named. Otherwise it is a row's name, because the
    // callback copies a subcommand name that came from the table, so row is never null.
    const CommandRow* row = find_command(cmd.command.empty() ? kDefaultCommand : cmd.command);
    return exit_code(row->run({cmd, options, *app}));
  } catch (const UsageError& e) {
    return refuse(e.what());
  }
}

Status cmd_prompt(std::optional<std::string> service, bool batch, bool copy) {
  term::Console& out = term::console();
  term::Console& err = term::error_console();
  // Piped on, standard output carries the prompt alone: a question, a
  // notice or a border in it would end up in the chat.
  const bool piped = !out.is_terminal();
  // On a pipe, the table and the question go to the error console, which leaves standard output to
  // the prompt text.
  term::Console& screen = piped ? err : out;
  if (!piped) {
    // The banner and section title are drawn only on a terminal.
    term::render_banner(out);
    term::section("Export prompt library", "✉", out);
  }

  if (!service || service->empty()) {
    term::Table table;
    table.header_style = term::kHeader;
    table.border_style = term::kRule;
    table.columns = {{"Key", fmt::format("bold {}", term::kAccent)}, {"Service", std::string(term::kSecondary)}};
    std::vector<std::string> choices;
    for (const auto& [key, display] : prompts::list_services()) {
      table.add_row({std::string(key), std::string(display)});
      choices.emplace_back(key);
    }
    choices.emplace_back("batch (all conversations)");
    term::print(table, screen);
    screen.print();
    // Cancelling gives no answer and ends with Ok, with no prompt printed.
    auto answer = term::select("Which service do you want an export prompt for?", choices, {0, &screen});
    if (!answer) return Status::Ok;
    // The extra batch choice asks for the batch prompt of the generic service.
    if (answer->starts_with("batch")) {
      batch = true;
      service = "generic";
    } else {
      service = *answer;
    }
  }

  auto text = prompts::get_prompt(*service, batch);
  if (!text) {
    err.print(term::styled(term::kError, "Unknown service:") + " " + term::escape(*service) +
              " (valid: " + term::escape(comma_list(service_values())) + "; any name with --batch)");
    // The service named is not one get_prompt knows, and the run ends with the usage status.
    return Status::Usage;
  }

  if (piped) {
    out.data(*text);
    // When piped, even the copy report goes to the error console.
    return copy ? copy_and_report(*text, "✓ copied to clipboard", err, err) : Status::Ok;
  }

  term::Panel panel;
  panel.title = "[bold]Export prompt · " + term::escape(*service) + (batch ? " (batch)" : "") + "[/bold]";
  panel.border_style = term::kAccent;
  panel.padding = {1, 2, 1, 2};
  panel.text(*text, term::kBody);
  term::print(panel, out);

  Status status = Status::Ok;
  if (copy) {
    status = copy_and_report(*text, "✓ copied to clipboard", out, err);
  } else if (term::confirm("Copy this prompt to clipboard?", true).value_or(false)) {
    status = copy_and_report(*text, "✓ copied", out, err);
  }

  out.print();
  out.print("[dim]Paste into the target chat. When it responds with JSON, save it and run:[/dim]");
  out.print("  " + term::styled(fmt::format("bold {}", term::kAccent), "quorvel import <file.json>"));
  return status;
}

std::string utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  // Writes one 16-bit unit, low byte first.
  auto put = [&](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>((unit >> 8) & 0xff);
  };
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8(utf8, i);
    i += c.len;
    // Bytes that do not decode become U+FFFD.
    std::uint32_t u = c.valid() ? static_cast<std::uint32_t>(c.cp) : 0xFFFD;
    // Code points beyond the basic plane become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
    // which gives 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
    if (u >= 0x10000) {
      u -= 0x10000;
      put(0xD800 + (u >> 10));
      put(0xDC00 + (u & 0x3FF));
    } else {
      put(u);
    }
  }
  return out;
}

ClipboardResult copy_to_clipboard(std::string_view text, platform::Os os, const ClipboardRunner& run) {
  // A caller can pass its own runner. The default runs the tool with the text as its input and
  // both output streams inherited.
  ClipboardRunner runner = run ? run : [](const std::vector<std::string>& argv, std::string_view input) {
    return platform::run_process(argv, input, platform::Stream::Inherit, platform::Stream::Inherit);
  };
  // Any system other than macOS or Windows uses the Linux tools.
  platform::Os family = (os == platform::Os::MacOS || os == platform::Os::Windows) ? os : platform::Os::Linux;
  ClipboardResult result;
  for (const auto& tool : clipboard_tools()) {
    if (tool.os != family) continue;
    try {
      auto r = runner(tool.argv, tool.utf16 ? utf16le_with_bom(text) : std::string(text));
      // Success needs the tool to have started and exited with status 0; anything else is recorded
      // and the next tool is tried.
      if (r.started && r.status == 0) {
        result.copied = true;
        return result;
      }
      result.tried.push_back(describe_tool(tool.argv, r));
    } catch (const std::exception& e) {
      // A runner that throws counts as one more failed tool, recorded with the exception's
      // message, and the loop goes on.
      result.tried.push_back(tool.argv.front() + " (" + e.what() + ")");
    }
  }
  // Reached only when no tool succeeded: copied stays false, and tried names every tool run for
  // this system.
  return result;
}

}  // namespace quorvel::cli
