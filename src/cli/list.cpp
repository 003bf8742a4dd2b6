#include "cli/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/export_flow.h"
#include "model/instant.h"
#include "model/json.h"
#include "model/titles.h"
#include "term/console.h"
#include "term/markup.h"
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

// The table's columns, in order.
constexpr std::size_t kSource = 0, kDate = 1, kTurns = 2, kWorkspace = 3, kTitle = 4, kColumns = 5;

// Blanks the borderless table puts on either side of every cell.
constexpr int kCellPadding = 2;
// A title keeps this many columns before the source is cut to make room.
constexpr int kLeastTitleWidth = 20;
// A cut source keeps this many.
constexpr int kLeastSourceWidth = 8;

std::string cut_end(const std::string& text, int width, term::Glyphs glyphs) {
  if (term::display_width(text) <= width) return text;
  return term::plain(term::truncate(term::Line{{text, {}}}, width, glyphs));
}

// Keeps the end: the last folders of a path tell projects apart, where
// their first ones are the same home folder.
std::string cut_start(const std::string& text, int width, term::Glyphs glyphs) {
  if (term::display_width(text) <= width) return text;
  const std::string mark = term::drawable("…", glyphs);
  const int room = width - term::display_width(mark);
  if (room <= 0) return cut_end(text, width, glyphs);
  std::size_t start = text.size();
  int used = 0;
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const int w = term::display_width(std::string_view(text).substr(lead, start - lead));
    if (used + w > room) break;
    used += w;
    start = lead;
  }
  return mark + text.substr(start);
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

void sort_newest_first(std::vector<Session>& sessions) {
  std::vector<std::pair<std::optional<Instant>, std::size_t>> order;
  order.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) order.emplace_back(session_time_of(sessions[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (!a.first || !b.first) return a.first.has_value() > b.first.has_value();
    return *a.first > *b.first;
  });
  std::vector<Session> sorted;
  sorted.reserve(sessions.size());
  for (const auto& [at, i] : order) sorted.push_back(std::move(sessions[i]));
  sessions = std::move(sorted);
}

void print_session_table(const std::vector<Session>& sessions, term::Console& out) {
  term::Table table;
  table.frame = false;
  table.header_style = term::kHeader;
  table.columns = {{"Source", fmt::format("bold {}", term::kSecondary)},
                   {"Created", "dim"},
                   {"Turns", std::string(term::kWarning), true},
                   {"Workspace", std::string(term::kSecondary)},
                   {"Title", ""}};
  std::vector<std::array<std::string, kColumns>> rows;
  rows.reserve(sessions.size());
  std::array<int, kColumns> widest{};
  for (std::size_t c = 0; c < kColumns; ++c) widest[c] = term::display_width(table.columns[c].header);
  for (const Session& s : sessions) {
    const std::optional<Instant> at = session_time_of(s);
    auto& row = rows.emplace_back(
        std::array<std::string, kColumns>{cell(s.source), at ? short_local_time(*at) : std::string(),
                                          std::to_string(s.turns.size()), cell(s.workspace), cell(shown_title(s))});
    for (std::size_t c = 0; c < kColumns; ++c) widest[c] = std::max(widest[c], term::display_width(row[c]));
  }

  // Dates and counts are never cut; source, workspace and title share what
  // is left of the line, so that a row never wraps. The title tells
  // sessions apart best: the source gives way for it first, then the
  // workspace keeps a third of the room, or what the titles leave.
  const int room = out.width() - static_cast<int>(kColumns) * kCellPadding - widest[kDate] - widest[kTurns];
  std::array<int, kColumns> width = widest;
  if (widest[kSource] + widest[kWorkspace] + widest[kTitle] > room) {
    const int workspace_header = term::display_width(table.columns[kWorkspace].header);
    const int least_title = std::min(widest[kTitle], kLeastTitleWidth);
    width[kSource] = std::clamp(room - workspace_header - least_title, std::min(widest[kSource], kLeastSourceWidth),
                                widest[kSource]);
    const int rest = room - width[kSource];
    if (widest[kWorkspace] + widest[kTitle] > rest) {
      width[kWorkspace] =
          std::max(workspace_header, std::min(widest[kWorkspace], std::max(rest - widest[kTitle], rest / 3)));
      width[kTitle] = std::max(rest - width[kWorkspace], 1);
    }
  }
  const term::Glyphs glyphs = out.glyphs();
  for (auto& row : rows) {
    table.add_row({cut_end(row[kSource], width[kSource], glyphs), std::move(row[kDate]), std::move(row[kTurns]),
                   cut_start(row[kWorkspace], width[kWorkspace], glyphs), cut_end(row[kTitle], width[kTitle], glyphs)});
  }
  term::print(table, out);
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
    sort_newest_first(c.sessions);
    print_session_table(c.sessions, out);
    print_summary(c.sessions, out);
  }

  if (c.sessions.empty()) notices.print(term::styled(term::kWarning, "No chat sessions found."));
  if (c.left_out > 0) notices.print(term::styled(term::kWarning, left_out_notice(c)));
  return Status::Ok;
}

}  // namespace quorvel::cli
