// Text helpers shared by the provenance files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::provenance {

// Writes the text as UTF-8 with control characters shown as pictures
// (visible_controls) and the current platform's line endings. The file
// appears whole, replacing what stood at the path (a link is replaced, not
// followed). Throws std::system_error naming the path.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// As write_text_file for the lines, each followed by "\n". They are
// converted and written a piece at a time: a run log lists every file of
// the export, and its text is never held whole.
void write_text_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// As write_text_file, but never replaces a file: the text goes to the first
// of the names that is free at the moment of the rename. Returns that name;
// throws std::system_error naming the path on failure, and with EEXIST when
// every name is taken.
std::filesystem::path write_new_text_file(const std::vector<std::filesystem::path>& names, std::string_view text);

// The text padded with spaces on the right to `width` characters
// (char_count's characters).
std::string pad_right(std::string_view s, size_t width);

}  // namespace quorvel::provenance
