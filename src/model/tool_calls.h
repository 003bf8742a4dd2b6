// Tool calls as a transcript reader shows them: the tool's name and the
// argument that says what it did.
#pragma once

#include <string>
#include <string_view>

#include "model/json.h"

namespace quorvel {

// "Bash: ls -la", "Read: /src/a.c", "WebSearch: kubernetes probes": the
// name, then the first argument of the main-argument table that the input
// holds as text (a list of texts, as a command's words, joined by spaces);
// the name alone when none is there. The input may be an object, or JSON
// text of one (as some agents store arguments).
std::string tool_call_text(std::string_view name, const json::Opt& input);

}  // namespace quorvel
