// The screens every flow shares: the question style, the banner, section
// headings and the closing panel of an export or import.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "term/console.h"
#include "term/theme.h"

namespace quorvel::term {

struct StyleRule {
  std::string_view element;
  std::string_view colour;      // foreground, from the palette; empty for none
  std::string_view attributes;  // "bold", "italic", ...
};

// The style table of every interactive question.
inline constexpr StyleRule kPromptStyle[] = {
    {"qmark", kAccent, "bold"},        {"question", "", "bold"},         {"answer", kAnswer, "bold"},
    {"pointer", kAccent, "bold"},      {"highlighted", kAccent, "bold"}, {"selected", kSuccess, ""},
    {"separator", kMuted, ""},         {"instruction", kMuted, ""},      {"text", "", ""},
    {"disabled", kDisabled, "italic"},
};

// The element's style from kPromptStyle ("fg:" before the colour), usable
// as a markup tag; empty when none.
std::string prompt_style(std::string_view element);

// Six lines of block-letter art spelling the program name.
extern const std::string_view kBanner;

// The narrowest console the block-letter art fits: its widest line and the
// banner panel's border and padding.
int banner_art_width();

// The banner panel: art in the gradient (the bold name alone on a console
// narrower than banner_art_width() or drawn in ASCII), tagline, version and
// web address.
void render_banner(Console& out = console());

// An empty line, " icon title" in the accent, and a rule four longer than the
// title. In ASCII every icon is kAsciiSectionMark.
void section(std::string_view title, std::string_view icon = "▸", Console& out = console());

// A line of plain text under the done panel's figures; a warning stands out.
struct PanelNote {
  std::string text;
  bool warning = false;
};

// The close of an export or import: the panel on a terminal; elsewhere (a
// script, a log) the line, as a panel's borders are noise there.
void done(const std::vector<Session>& sessions, std::size_t total_turns,
          const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
          Console& out = console(), const std::vector<PanelNote>& notes = {});
void done_panel(const std::vector<Session>& sessions, std::size_t total_turns,
                const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
                Console& out = console(), const std::vector<PanelNote>& notes = {});
// "Export complete: N sessions, N turns, N files in DIR", then each note on
// a line of its own.
void done_line(const std::vector<Session>& sessions, std::size_t total_turns,
               const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
               Console& out = console(), const std::vector<PanelNote>& notes = {});

}  // namespace quorvel::term
