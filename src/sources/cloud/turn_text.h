// Pieces of turn text that the cloud readers share: fenced blocks and notes.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::sources {

// The body in a Markdown code fence whose info string is `info` (a language
// or a file name; line breaks in it become spaces). The fence is longer than
// any run of backticks in the body, so the body cannot close it.
std::string fenced(std::string_view info, std::string_view body);

// Appends a block to a turn's text, a blank line after what is there.
void append_block(std::string& text, std::string_view block);

// A note in a turn's text where the export holds something other than words:
// "[label: what]".
std::string note(std::string_view label, std::string_view what);

// The id inside a pointer such as "sediment://file_ab12" or
// "file-service://file-AbC": what follows "://", or the whole text.
std::string_view pointer_id(std::string_view pointer);

}  // namespace quorvel::sources
