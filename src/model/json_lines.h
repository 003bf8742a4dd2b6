// JSON Lines files as the agents write them: one JSON object per line,
// possibly with broken bytes, a byte-order mark or a half-written last line.
#pragma once

#include <cstddef>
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

// What one reading of a JSON Lines file met besides its objects.
struct JsonLinesStats {
  // Lines that are not a JSON object. A last line without its line feed is
  // not counted: an agent still writing leaves one.
  std::size_t broken = 0;
  // Why the file could not be read, when it could not (see
  // json::Reader::load_error).
  std::string error;
};

// The same, telling what it met in stats.
bool read_json_lines(json::Reader& reader, const std::filesystem::path& path,
                     const std::function<void(json::Element line)>& on_object, JsonLinesStats& stats);

// The bytes with every sequence that is not valid UTF-8 left out (valid
// sequences are kept as they are).
std::string drop_invalid_utf8(std::string_view bytes);

}  // namespace quorvel
