/*
 * Builds the shared screens: question styles looked up from kPromptStyle, the banner panel,
 * section headings and the closing summary. The banner and done panel are assembled as Panel lines
 * and printed through print. done picks between that panel and a single plain line, depending on
 * whether the console is a terminal.
 */
#include "term/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "model/text.h"
#include "term/theme.h"
#include "term/widgets.h"
#include "version.h"

namespace quorvel::term {

const std::string_view kBanner =
    " ██████╗ ██╗   ██╗ ██████╗ ██████╗ ██╗   ██╗███████╗██╗\n"
    "██╔═══██╗██║   ██║██╔═══██╗██╔══██╗██║   ██║██╔════╝██║\n"
    "██║   ██║██║   ██║██║   ██║██████╔╝██║   ██║█████╗  ██║\n"
    "██║   ██║██║   ██║██║   ██║██╔══██╗╚██╗ ██╔╝██╔══╝  ██║\n"
    "╚██████╔╝╚██████╔╝╚██████╔╝██║  ██║ ╚████╔╝ ███████╗███████╗\n"
    " ╚═══██╗  ╚═════╝  ╚═════╝ ╚═╝  ╚═╝  ╚═══╝  ╚══════╝╚══════╝";

// The first rule whose element matches wins. "answer" gives "fg:" plus kAnswer then " bold",
// "question" with no colour gives just "bold", and an unknown element gives an empty string.
std::string prompt_style(std::string_view element) {
  for (const auto& rule : kPromptStyle) {
    if (rule.element != element) continue;
    if (rule.colour.empty()) return std::string(rule.attributes);
    std::string style = "fg:" + std::string(rule.colour);
    if (!rule.attributes.empty()) style.append(" ").append(rule.attributes);
    return style;
  }
  return {};
}

namespace {

constexpr Padding kBannerPadding = {0, 2, 0, 2};

std::vector<std::string_view> banner_lines() {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Splits on newlines, including a last line that has none; because the loop runs while start <=
  // size, a trailing newline would add an empty line.
  while (start <= kBanner.size()) {
    size_t end = kBanner.find('\n', start);
    if (end == std::string_view::npos) end = kBanner.size();
    lines.push_back(kBanner.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

int banner_art_width() {
  int widest = 0;
  for (std::string_view l : banner_lines()) widest = std::max(widest, display_width(l));
  // The 2 covers the panel's left and right border columns.
  return widest + kBannerPadding.left + kBannerPadding.right + 2;
}

void render_banner(Console& out) {
  Panel p;
  p.border_style = kBannerBorder;
  p.padding = kBannerPadding;
  // The art is block and box glyphs: cut by a narrow terminal it falls
  // apart, and ASCII has nothing that draws it.
  if (out.glyphs() == Glyphs::Unicode && out.width() >= banner_art_width()) {
    size_t i = 0;
    for (std::string_view l : banner_lines()) {
      // Line i takes gradient colour i modulo the gradient's length, so art taller than the
      // gradient starts over at its first colour.
      p.line(styled(fmt::format("bold {}", kBannerGradient[i++ % kBannerGradient.size()]), escape(l)));
    }
  } else {
    p.line(styled(fmt::format("bold {}", kBannerGradient.front()), "quorvel"));
  }
  p.line("");
  p.line(styled(fmt::format("italic {}", kMuted), "Fuse scattered AI chat history into one corpus."));
  p.line(styled(kMuted, escape(fmt::format("v{}  ·  {}", kVersion, kWebAddress))));
  print(p, out);
}

void section(std::string_view title, std::string_view icon, Console& out) {
  if (out.glyphs() == Glyphs::Ascii) icon = kAsciiSectionMark;
  out.print();
  out.print(styled(fmt::format("bold {}", kAccent), escape(fmt::format(" {} {}", icon, title))));
  std::string rule = " ";
  // One rule column per title character plus four: a six-character title gets ten.
  for (size_t k = 0; k < char_count(title) + 4; ++k) rule += "─";
  out.print(styled(kRule, rule));
}

namespace {

// Counts paths by their string form, so a path listed twice counts once.
std::size_t distinct_paths(const std::vector<std::filesystem::path>& paths) {
  // A path written by two formats (the screenshots folder) is one entry on disk.
  std::unordered_set<std::string> distinct;
  for (const auto& path : paths) distinct.insert(path.string());
  return distinct.size();
}

}  // namespace

void done_line(const std::vector<Session>& sessions, std::size_t total_turns,
               const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
               Console& out, const std::vector<PanelNote>& notes) {
  out.print(escape(fmt::format("Export complete: {}, {}, {} in {}", count_text(sessions.size(), "session"),
                               count_text(total_turns, "turn"), count_text(distinct_paths(written_paths), "file"),
                               out_dir.string())));
  // Each note on its own line, warnings in the warning colour and others in the secondary one.
  for (const PanelNote& note : notes) out.print(styled(note.warning ? kWarning : kSecondary, escape(note.text)));
}

void done(const std::vector<Session>& sessions, std::size_t total_turns,
          const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir, Console& out,
          const std::vector<PanelNote>& notes) {
  if (out.is_terminal()) {
    done_panel(sessions, total_turns, written_paths, out_dir, out, notes);
  } else {
    done_line(sessions, total_turns, written_paths, out_dir, out, notes);
  }
}

void done_panel(const std::vector<Session>& sessions, std::size_t total_turns,
                const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
                Console& out, const std::vector<PanelNote>& notes) {
  out.print();
  Panel p;
  p.border_style = kSuccess;
  p.padding = {1, 2, 1, 2};
  p.line(styled(fmt::format("bold {}", kSuccess), "✦ Export complete ✦"), Align::Center);
  p.line("");
  // Each figure row is indented three columns, then the padded label, a bar and the value in the
  // secondary colour; the labels' trailing blanks line up the bars.
  auto figure = [&](std::string_view label, const std::string& value) {
    p.line(fmt::format("   {}│  {}", label, styled(kSecondary, escape(value))));
  };
  figure("Sessions  ", thousands(sessions.size()));
  figure("Turns     ", thousands(total_turns));
  figure("Files     ", thousands(distinct_paths(written_paths)));
  figure("Output    ", out_dir.string());
  // A blank line separates notes from figures only when there are notes.
  if (!notes.empty()) p.line("");
  for (const PanelNote& note : notes) {
    p.line("   " + styled(note.warning ? kWarning : kSecondary, escape(note.text)));
  }
  p.line("");
  p.line(styled(fmt::format("italic {}", kMuted), escape(fmt::format("   Thanks for using Quorvel · {}", kWebAddress))),
         Align::Center);
  print(p, out);
}

}  // namespace quorvel::term
