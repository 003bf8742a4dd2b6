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

namespace quorvel::term {

struct StyleRule {
  std::string_view element;
  std::string_view style;
};

// The style table of every interactive question ("fg:" marks a foreground colour).
inline constexpr std::array<StyleRule, 10> kPromptStyle = {{
    {"qmark", "fg:#00d7ff bold"},
    {"question", "bold"},
    {"answer", "fg:#ff79c6 bold"},
    {"pointer", "fg:#00d7ff bold"},
    {"highlighted", "fg:#00d7ff bold"},
    {"selected", "fg:#50fa7b"},
    {"separator", "fg:#6272a4"},
    {"instruction", "fg:#6272a4"},
    {"text", ""},
    {"disabled", "fg:#858585 italic"},
}};

// The element's style from kPromptStyle, usable as a markup tag; empty when none.
std::string_view prompt_style(std::string_view element);

// Six lines of block-letter art spelling the program name.
extern const std::string_view kBanner;

// The banner panel: art in the gradient, tagline, version and web address.
void render_banner(Console& out = console());

// An empty line, " icon title" in the accent, and a rule four longer than the title.
void section(std::string_view title, std::string_view icon = "▸", Console& out = console());

// The closing panel of an export or import.
void done_panel(const std::vector<Session>& sessions, std::size_t total_turns,
                const std::vector<std::filesystem::path>& written_paths, const std::filesystem::path& out_dir,
                Console& out = console());

}  // namespace quorvel::term
