#include "cli/list.h"

#include <fmt/format.h>

#include "cli/export_flow.h"
#include "model/json.h"
#include "term/console.h"
#include "term/theme.h"
#include "term/widgets.h"

namespace quorvel::cli {

namespace {

void add_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ", ";
  json::append_quoted(out, key);
  out += ": ";
  if (value) {
    json::append_quoted(out, *value);
  } else {
    out += "null";
  }
}

// A value on one table line: line breaks and other control characters
// become blanks (the console would drop them, running words together).
std::string cell(const std::optional<std::string>& value) {
  std::string out = value.value_or("");
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

// The keys are fixed: `list --json` is read by scripts (see the README).
std::string list_json_line(const Session& s) {
  std::string out = "{";
  json::append_quoted(out, "source");
  out += ": ";
  json::append_quoted(out, s.source);
  add_text(out, "session_id", s.session_id);
  add_text(out, "created", s.created);
  out += fmt::format(", \"turns\": {}", s.turns.size());
  add_text(out, "workspace", s.workspace);
  add_text(out, "title", s.title);
  out += "}";
  return out;
}

Status cmd_list(const ExportOptions& options, bool json) {
  term::Console& err = term::error_console();
  // Notices go with the warnings to the error stream, keeping the output for
  // the rows; quiet, the notices go where quiet output goes: nowhere.
  term::Console& notices = term::console().quiet() ? term::console() : err;
  Collected c = collect_sessions(options, {&notices, false, false, &err});
  if (c.ended) return *c.ended;

  term::Console& out = term::console();
  if (json) {
    for (const Session& s : c.sessions) out.data(list_json_line(s) + "\n");
  } else if (!c.sessions.empty()) {
    term::Table table;
    table.frame = false;
    table.header_style = term::kHeader;
    table.columns = {{"Source", fmt::format("bold {}", term::kSecondary)},
                     {"Created", "dim"},
                     {"Turns", std::string(term::kWarning), true},
                     {"Workspace", std::string(term::kSecondary)},
                     {"Title", ""}};
    for (const Session& s : c.sessions) {
      table.add_row(
          {cell(s.source), cell(s.created), std::to_string(s.turns.size()), cell(s.workspace), cell(s.title)});
    }
    term::print(table, out);
    print_summary(c.sessions, out);
  }

  if (c.sessions.empty()) notices.print(term::styled(term::kWarning, "No chat sessions found."));
  if (c.left_out > 0) notices.print(term::styled(term::kWarning, left_out_notice(c)));
  return Status::Ok;
}

}  // namespace quorvel::cli
