/*
 * Runs the search command. It opens an existing archive, parses the query, asks archive::search
 * for hits under the request's filter and limit, and prints each hit. With --json a hit is one
 * JSON object per line; otherwise it is a styled two-row entry cut to the console width. A
 * malformed query gives Status::Usage, while a missing archive, an archive error or zero hits give
 * Status::Failed; each problem is reported on the error console.
 */
#include "cli/search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ctime>

#include "cli/archive_access.h"
#include "model/json.h"
#include "model/text.h"
#include "term/theme.h"

namespace quorvel::cli {

namespace {

// "2026-03-04 14:05" in the local time zone.
std::string local_minute(Instant at) {
  // Instants are divided by a million to get seconds; the division truncates toward zero, so
  // negative instants with a remainder step back one more second. For example, -1500000 becomes
  // -2, not -1. A failed conversion or an empty strftime result gives an empty string.
  const std::time_t seconds = static_cast<std::time_t>(at / 1000000 - (at % 1000000 < 0 ? 1 : 0));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  char buf[32];
  return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) ? std::string(buf) : std::string();
}

// The last component of a workspace path or URI.
std::string project_name(const std::optional<std::string>& workspace) {
  if (!workspace) return {};
  std::string_view w = *workspace;
  while (!w.empty() && (w.back() == '/' || w.back() == '\\')) w.remove_suffix(1);
  const std::size_t slash = w.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? w : w.substr(slash + 1));
}

// A value read from a chat on one line of markup: controls shown as
// pictures and markup characters escaped.
std::string flat(std::string_view text) {
  // Any newline left after visible_controls becomes a space so the value stays on one row; callers
  // still pass the result through term::escape.
  std::string shown = visible_controls(text);
  for (char& c : shown) {
    if (c == '\n') c = ' ';
  }
  return shown;
}

// The most bytes of the text that fit the columns, on a character boundary.
std::size_t fitting_bytes(std::string_view text, int columns) {
  // Steps one UTF-8 character at a time and stops before the first one that would exceed the
  // columns, so a wide character straddling the limit is left out whole. For example, with 3
  // columns and "a日b" (日 two wide) it returns the 4 bytes of "a日".
  std::size_t at = 0;
  int used = 0;
  while (at < text.size()) {
    const std::size_t len = decode_utf8(text, at).len;
    const int w = term::display_width(text.substr(at, len));
    if (used + w > columns) break;
    used += w;
    at += len;
  }
  return at;
}

// The snippet with its matches marked, cut so that its line does not wrap.
std::string marked_snippet(const archive::SearchHit& h, int columns) {
  // At least 20 columns are kept even on a narrow console. Text between marks is escaped as plain,
  // and each mark, clipped at the cut, is bold in the answer colour. The loop stops at the first
  // mark starting at or past the cut, and the rest up to the cut follows unstyled.
  const std::size_t end = fitting_bytes(h.snippet, std::max(columns, 20));
  std::string out;
  std::size_t at = 0;
  for (const auto& [from, to] : h.marks) {
    if (from >= end) break;
    out += term::escape(h.snippet.substr(at, from - at));
    const std::size_t stop = std::min(to, end);
    out += term::styled(fmt::format("bold {}", term::kAnswer), term::escape(h.snippet.substr(from, stop - from)));
    at = stop;
  }
  out += term::escape(h.snippet.substr(at, end - at));
  return out;
}

// Absent values are written as null rather than left out, so every record carries every key.
void add_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ", ";
  json::append_quoted(out, key);
  out += ": ";
  if (value) {
    json::append_quoted(out, *value);
  } else {
    out += "null";
  }
}

// The keys are fixed: scripts read `search --json` (see the README).
std::string hit_json(const archive::SearchHit& h) {
  // score gets at most six significant digits; the trailing newline makes the output one object
  // per line.
  std::string out = "{";
  json::append_quoted(out, "key");
  out += ": ";
  json::append_quoted(out, archive::session_key(h.source, h.session_id));
  add_field(out, "short_id", h.short_id);
  add_field(out, "source", h.source);
  add_field(out, "session_id", h.session_id);
  add_field(out, "title", h.title);
  add_field(out, "created", h.created);
  add_field(out, "workspace", h.workspace);
  out += fmt::format(", \"score\": {:.6g}, \"turn\": {}", h.score, h.turn);
  add_field(out, "snippet", h.snippet);
  add_field(out, "gone_since", h.gone_since);
  out += "}\n";
  return out;
}

void print_hit(const archive::SearchHit& h, term::Console& out) {
  // The instant in local time is preferred, else the stored created text; an empty result is shown
  // as "-".
  const std::string when = h.when ? local_minute(*h.when) : h.created.value_or("");
  const std::string source = flat(h.source);
  const std::string project = flat(project_name(h.workspace));
  std::string line = term::styled(fmt::format("bold {}", term::kAccent), h.short_id);
  line += "  " + term::styled("dim", term::escape(when.empty() ? "-" : when));
  line += "  " + term::styled(term::kSecondary, term::escape(source));
  if (!project.empty()) line += "  " + term::styled(term::kSecondary, term::escape(project));
  constexpr std::string_view kGone = "(gone from its source)";
  // The title takes what the row leaves of the terminal's width, so that
  // no row wraps (at least a short title's worth).
  const int used = term::display_width(h.short_id) + 2 + term::display_width(when.empty() ? "-" : when) + 2 +
                   term::display_width(source) + (project.empty() ? 0 : 2 + term::display_width(project)) + 2 +
                   (h.gone_since ? static_cast<int>(kGone.size()) + 1 : 0);
  // used adds up every piece before the title, their two-space gaps, and the gone marker with its
  // leading space. For example, a width of 80 with used 50 leaves 30; a width of 40 leaves the
  // floor of 20, and the row may wrap.
  const int room = std::max(out.width() - used, 20);
  std::string title = flat(h.title.empty() ? std::string("(untitled)") : h.title);
  // Only a title wider than room is truncated; plain turns the truncated line back into text,
  // which is then escaped.
  if (term::display_width(title) > room)
    title = term::plain(term::truncate(term::Line{{title, {}}}, room, out.glyphs()));
  line += "  " + term::styled("bold", term::escape(title));
  if (h.gone_since) line += " " + term::styled(term::kMuted, std::string(kGone));
  out.print(line);
  // The snippet is indented four columns, so it gets the width minus four.
  out.print("    " + marked_snippet(h, out.width() - 4));
}

}  // namespace

Status cmd_search(const SearchRequest& request, term::Console& out, term::Console& err) {
  namespace fs = std::filesystem;
  // With no archive found the command just returns Failed here.
  const std::optional<fs::path> found = existing_archive(request.archive, err);
  if (!found) return Status::Failed;
  const fs::path& path = *found;
  archive::ParsedQuery query;
  // A bad query is caught before the archive is opened and counts as a usage error.
  try {
    query = archive::parse_query(request.query);
  } catch (const archive::QueryError& e) {
    err.print(term::styled(term::kError, term::escape(e.what())));
    return Status::Usage;
  }
  std::vector<archive::SearchHit> hits;
  // archive::search can also raise QueryError, which likewise gives Usage; an ArchiveError is
  // shown as a warning and gives Failed.
  try {
    archive::Archive ar = archive::Archive::for_reading(path);
    hits = archive::search(ar, query, request.filter, request.limit);
  } catch (const archive::QueryError& e) {
    err.print(term::styled(term::kError, term::escape(e.what())));
    return Status::Usage;
  } catch (const archive::ArchiveError& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
    return Status::Failed;
  }
  // Nothing is written to the output console when there are no hits; the message goes to err.
  if (hits.empty()) {
    err.print(term::styled(term::kWarning, fmt::format("No session matches {}.", term::escape(request.query))));
    return Status::Failed;
  }
  for (const auto& h : hits) {
    // JSON goes through data() without styling; otherwise each hit is printed as rows.
    if (request.json) {
      out.data(hit_json(h));
    } else {
      print_hit(h, out);
    }
  }
  return Status::Ok;
}

}  // namespace quorvel::cli
