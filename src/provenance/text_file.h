// Text helpers shared by the provenance files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::provenance {

// Writes the text as UTF-8 with the current platform's line endings,
// replacing an existing file. Throws std::system_error naming the path.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The text padded with spaces on the right to `width` characters
// (char_count's characters).
std::string pad_right(std::string_view s, size_t width);

}  // namespace quorvel::provenance
