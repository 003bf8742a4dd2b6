// README.txt: the start-here guide written into every output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::provenance {

// Facts about the run that the README reports.
struct ReadmeFacts {
  std::string version = {};
  std::optional<std::string> log_filename = {};  // no provenance block without it
  long long session_count = 0;
  long long turn_count = 0;
  // The base name the export's files share; the README names it and the
  // folders written after it.
  std::string basename = {};
};

// The README's text for the written paths (in the order they were written).
std::string build_readme(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& out_dir,
                         const ReadmeFacts& facts);

// Writes the README into out_dir and returns its path. A README of an
// earlier export is never replaced: the name is the first free one of
// filename, then its stem with "_2", "_3", ... added (README_2.txt). Throws
// std::system_error naming the path.
std::filesystem::path write_readme(const std::vector<std::filesystem::path>& paths,
                                   const std::filesystem::path& out_dir, const ReadmeFacts& facts,
                                   std::string_view filename = "README.txt");

// The size text of a file, of all files below a folder (with " (folder)"),
// or "—" when there is nothing to measure or the file system fails.
std::string size_text(const std::filesystem::path& path);

// "0 B", "1023 B", "1.0 KB", "1.2 KB" (halfway goes to even), ... "5120.0 GB".
std::string human_size(std::uintmax_t bytes);

// Used by tests.
namespace detail {

// The key of the output format a written path belongs to (by the suffix
// of its name, or the files its folder holds), or no value for the run
// log, other folders and the rest.
std::optional<std::string_view> classify_output(const std::filesystem::path& path);

// The guide text of a format key (ends with a line feed); empty for an
// unknown key.
std::string_view format_guide(std::string_view kind);

}  // namespace detail

}  // namespace quorvel::provenance
