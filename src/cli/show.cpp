/*
 * Looks up one archived session by short id, key or session id and prints it as readable text,
 * Markdown or JSON, optionally from a given turn on. cmd_show finds the archive, resolves the id,
 * loads and renders the session inside one try block, so archive and writer errors alike end as
 * Failed with the message on standard error. The finished text goes through the pager when
 * standard output is a terminal, and straight out otherwise or when the pager cannot be started.
 */
#include "cli/show.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "archive/search.h"
#include "cli/archive_access.h"
#include "model/text.h"
#include "model/titles.h"
#include "platform/os.h"
#include "platform/process.h"
#include "security/scratch.h"
#include "term/theme.h"
#include "writers/common.h"
#include "writers/json_writer.h"
#include "writers/writers.h"

namespace quorvel::cli {

namespace {

constexpr std::string_view kDefaultPager = "less -R";

std::vector<std::string> pager_command() {
  std::string typed = platform::env_named("PAGER").value_or("");
  if (trim_view(typed).empty()) typed = kDefaultPager;
  // Split on blanks, no shell: "less -R" and "most" both work, and nothing
  // in the variable is run as a script.
  std::vector<std::string> argv;
  std::istringstream words(typed);
  // An unset or blank PAGER falls back to the default. Words are split on whitespace only: "less
  // -R" gives {"less", "-R"}, and quotes group nothing, so "a 'b c'" gives three words.
  for (std::string w; words >> w;) argv.push_back(w);
  return argv;
}

std::string markdown_of(const Session& s) {
  namespace fs = std::filesystem;
  // Renders through the Markdown writer into a scratch folder and reads the .md file back; if
  // several are there, text holds the last one listed, and with none it stays empty. The folder is
  // removed before returning.
  const fs::path base = security::scratch_dir() / "show";
  writers::write_markdown({s}, base, false);
  std::string text;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  security::secure_rmtree(base);
  return text;
}

std::string json_of(const Session& s) {
  std::string out;
  writers::JsonWriter w(out, writers::JsonWriter::Style::Pretty);
  w.value(writers::session_dict(s, nullptr));
  out += '\n';
  return out;
}

// Absent or empty values leave no line at all; present ones are padded to ten columns, so "Short
// id" gets two spaces before its value, and their control characters are made visible.
void put_line(std::string& out, std::string_view label, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  out += fmt::format("{:<10}{}\n", label, visible_controls(*value));
}

}  // namespace

std::string readable_session(const archive::ArchivedSession& a, std::size_t first_turn) {
  const Session& s = a.session;
  std::string out;
  std::string title = shown_title(s);
  // Every string that came from a chat goes through visible_controls, so an escape in it is shown
  // rather than acted on.
  out += visible_controls(title.empty() ? std::string("(untitled)") : title);
  out += "\n\n";
  put_line(out, "Key", archive::session_key(s.source, s.session_id));
  put_line(out, "Short id", archive::short_id(s.source, s.session_id));
  put_line(out, "Editor", s.editor);
  put_line(out, "Workspace", s.workspace);
  put_line(out, "Created", s.created);
  put_line(out, "Gone",
           a.gone_since ? std::optional<std::string>("from its source since " + *a.gone_since) : std::nullopt);
  // The count covers all turns, including those before first_turn, and is printed even when it is
  // zero.
  out += fmt::format("{:<10}{}\n", "Turns", s.turns.size());
  // Headings keep the session's own index, so starting at turn 1 shows [1] first, not [0].
  for (std::size_t i = first_turn; i < s.turns.size(); ++i) {
    const Turn& t = s.turns[i];
    std::string head = fmt::format("── [{}] {}", i, visible_controls(t.role));
    if (t.timestamp) head += " · " + visible_controls(*t.timestamp);
    if (t.model) head += " · " + visible_controls(*t.model);
    out += "\n" + head + "\n\n";
    out += visible_controls(t.content);
    if (!out.ends_with('\n')) out += '\n';
    for (const ImageAttachment& image : t.images) {
      out += fmt::format("[image {}{}]\n", visible_controls(image.mime),
                         image.alt ? ": " + visible_controls(*image.alt) : std::string());
    }
  }
  return out;
}

Status cmd_show(const ShowRequest& request, term::Console& out, term::Console& err) {
  namespace fs = std::filesystem;
  const std::optional<fs::path> found = existing_archive(request.archive, err);
  if (!found) return Status::Failed;
  const fs::path& path = *found;
  std::string text;
  try {
    archive::Archive ar = archive::Archive::for_reading(path);
    // One ref is the normal case; none is Failed, and several, as a short prefix can give, is
    // Usage with each candidate's short id and key listed.
    const std::vector<archive::SessionRef> refs = archive::resolve_session(ar, request.id);
    if (refs.empty()) {
      err.print(term::styled(term::kWarning, fmt::format("No archived session {}.", term::escape(request.id))));
      return Status::Failed;
    }
    if (refs.size() > 1) {
      err.print(term::styled(term::kWarning, fmt::format("{} names {} sessions; give more of it or the key:",
                                                         term::escape(request.id), refs.size())));
      for (const auto& r : refs) {
        err.print(fmt::format("  {}  {}", archive::short_id(r.source, r.session_id),
                              term::escape(visible_controls(archive::session_key(r.source, r.session_id)))));
      }
      return Status::Usage;
    }
    std::optional<archive::ArchivedSession> a = archive::find_session(ar, refs.front());
    if (!a) {
      err.print(term::styled(term::kWarning, fmt::format("No archived session {}.", term::escape(request.id))));
      return Status::Failed;
    }
    const std::size_t first = request.turn.value_or(0);
    // Turn 0 is always accepted; with two turns, turn 5 fails with "The session has 2 turns (0 to
    // 1); no turn 5."
    if (first > 0 && first >= a->session.turns.size()) {
      err.print(term::styled(term::kWarning, fmt::format("The session has {} turns (0 to {}); no turn {}.",
                                                         a->session.turns.size(), a->session.turns.size() - 1, first)));
      return Status::Usage;
    }
    switch (request.format) {
      case ShowFormat::Text:
        text = readable_session(*a, first);
        break;
      case ShowFormat::Markdown:
      case ShowFormat::Json: {
        Session& s = a->session;
        // The writers take no starting turn, so earlier turns are erased from the loaded copy; the
        // text path keeps them and skips by index instead.
        s.turns.erase(s.turns.begin(), s.turns.begin() + static_cast<std::ptrdiff_t>(first));
        text = request.format == ShowFormat::Json ? json_of(s) : markdown_of(s);
        break;
      }
    }
  } catch (const archive::ArchiveError& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
    return Status::Failed;
  } catch (const std::exception& e) {
    err.print(term::styled(term::kError, term::escape(e.what())));
    return Status::Failed;
  }

  // The pager's own exit status is ignored: once it has started, the result is Ok; if it could not
  // start, the text is printed directly.
  if (out.is_terminal()) {
    const platform::ProcessResult r =
        platform::run_process(pager_command(), text, platform::Stream::Inherit, platform::Stream::Inherit);
    if (r.started) return Status::Ok;
  }
  out.data(text);
  return Status::Ok;
}

}  // namespace quorvel::cli
