// What one store file may cost: a budget of bytes checked before a file is
// read, and an error boundary around its reading, so that one file too
// large or too strange to read costs that file only and is told, never its
// whole source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A reader holds a whole store file in memory (and its parse tree beside
// it), and the largest transcripts seen are tens of megabytes; a file
// beyond this is a sparse or runaway file whose reading would take the
// memory of the machine.
inline constexpr std::uint64_t kFileBudget = std::uint64_t{1} << 30;

// kFileBudget, or the bytes QUORVEL_FILE_BUDGET names when it holds a
// smaller positive number (tests make huge files out of small ones).
std::uint64_t file_budget();

// "1 GiB", "50 MiB", "4096 bytes".
std::string budget_text(std::uint64_t bytes);

// "40 GB", "2.1 GB", "512 bytes": a file's size as a file manager shows it.
std::string file_size_text(std::uint64_t bytes);

// Why the file may not be read whole: "larger than the 1 GiB a file may
// take (40 GB)". None when it fits within min(budget, file_budget()) or is
// not a regular file that can be looked at (its reader reports that).
std::optional<std::string> over_budget(const std::filesystem::path& file, std::uint64_t budget = kFileBudget);

// Reads one store file (or a folder a reader takes as one record) within
// its own boundary: a file over the budget is not read, and one whose
// reading throws (memory included) is given up; both are reported as
// unreadable for source. False when the file was passed over.
bool read_store_file(std::string_view source, const std::filesystem::path& file, const std::function<void()>& read,
                     std::uint64_t budget = kFileBudget);

// A folder an export of ours was written into (it holds our run log or
// hand-off README): reading it back would give our own output as chats.
bool is_own_export(const std::filesystem::path& folder);

}  // namespace quorvel
