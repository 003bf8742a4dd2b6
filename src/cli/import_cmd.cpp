/*
 * Runs the interactive import: shows the banner and section, asks for a path when none was given,
 * and loads the file with load_import. Each failure status prints one coloured line and returns.
 * Otherwise it reports the session and turn counts and hands the sessions to the output picker,
 * showing the done panel only when the picker gives a result.
 */
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/import_parse.h"
#include "cli/output_picker.h"
#include "term/console.h"
#include "term/questions.h"
#include "term/ui.h"

namespace quorvel::cli {

void cmd_import(std::optional<std::string> file) {
  term::Console& out = term::console();
  term::render_banner();
  term::section("Import AI chat export", "⇩");

  if (!file || file->empty()) {
    file = term::text("Path to JSON file (from an export prompt):");
    // An empty or unanswered prompt ends the command quietly, with nothing printed.
    if (!file || file->empty()) return;
  }

  ImportLoad load = load_import(*file);
  switch (load.status) {
    case ImportLoad::Status::NotFound:
      // NotFound carries no error text, so the path with "~" expanded is shown instead.
      out.print("[#ff5555]Not found:[/#ff5555] " + term::escape(load.path.string()));
      return;
    case ImportLoad::Status::Unreadable:
      out.print("[#ff5555]Cannot read file:[/#ff5555] " + term::escape(load.error));
      return;
    case ImportLoad::Status::InvalidJson:
      out.print("[#ff5555]Invalid JSON:[/#ff5555] " + term::escape(load.error));
      return;
    case ImportLoad::Status::Ok:
      break;
  }
  const std::vector<parsers::Session>& sessions = load.sessions;
  if (sessions.empty()) {
    out.print("[#f1fa8c]No recognizable sessions in that file.[/#f1fa8c]");
    return;
  }

  // The total covers every session, e.g. sessions of 3 and 4 turns print "2 session(s), 7 turns".
  std::size_t turns = 0;
  for (const auto& s : sessions) turns += s.turns.size();
  out.print(fmt::format("[#50fa7b]✓ Parsed {} session(s), {} turns.[/#50fa7b]", sessions.size(), turns));

  // The picker's result pair goes to the done panel as is; with no result nothing more is printed.
  if (auto result = select_output_and_write(sessions)) term::done_panel(sessions, turns, result->first, result->second);
}

}  // namespace quorvel::cli
