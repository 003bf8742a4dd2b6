// JSON Lines files as the agents write them: one JSON object per line,
// possibly with broken bytes, a byte-order mark or a half-written last line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace quorvel {

// Reads the file once and calls on_object for each line that is a JSON
// object, in file order. Byte sequences that are not valid UTF-8 are
// dropped; lines are split at line feeds only and trimmed; empty lines and
// lines that are not JSON objects are passed over. False when the file
// cannot be read.
bool read_json_lines(json::Reader& reader, const std::filesystem::path& path,
                     const std::function<void(json::Element line)>& on_object);

// The bytes with every sequence that is not valid UTF-8 left out (valid
// sequences are kept as they are).
std::string drop_invalid_utf8(std::string_view bytes);

}  // namespace quorvel
