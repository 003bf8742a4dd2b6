// The title a session is shown under. Most stores record none (Copilot,
// Cline, Claude Code): such a session is shown under the first line of what
// the person first typed, while the formats that keep fields keep the
// store's title as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/records.h"

namespace quorvel {

// About how long a title made from a message may be, in characters.
inline constexpr std::size_t kMadeTitleChars = 80;

// The first line of the text, without surrounding blanks, cut at a word
// boundary near kMadeTitleChars (with "…" when cut); controls are shown as
// pictures. Empty when the text has nothing to show.
std::string title_from_text(std::string_view text);

// The first user turn that holds what the person typed: command wrappers and
// tool output that tools put in user turns as tags are not. Null when none.
const Turn* first_typed_turn(const Session& session);

// The stored title's first line when it has one, else the title made from
// the first typed turn, else empty.
std::string shown_title(const Session& session);

}  // namespace quorvel
