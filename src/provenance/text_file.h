// Text helpers shared by the provenance files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::provenance {

// Writes the text as UTF-8 with control characters shown as pictures
// (visible_controls) and the current platform's line endings. The file
// appears whole, replacing what stood at the path (a link is replaced, not
// followed). Throws std::system_error naming the path.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The text padded with spaces on the right to `width` characters
// (char_count's characters).
std::string pad_right(std::string_view s, size_t width);

}  // namespace quorvel::provenance
