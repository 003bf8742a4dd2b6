// The recursive file search every folder reader shares, and the file-name
// comparisons of the platform (with case, except on Windows).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/os.h"

namespace quorvel {

bool name_equals(std::string_view name, std::string_view expected, platform::Os os = platform::current_os());
bool name_ends_with(std::string_view name, std::string_view suffix, platform::Os os = platform::current_os());

// Calls on_file for every regular file (or link to one) below root, in the
// order a recursive name search gives: each folder's own files in listing
// order, then its sub-folders, depth first. Hidden names are included;
// links to folders are not entered; pipes and devices are passed over.
// Folders that cannot be listed are reported unreadable for source, and a
// folder an export of ours was written into is passed over with its
// sub-folders (and told once in the report's details).
void search_files(std::string_view source, const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path& file, std::string_view name)>& on_file);

}  // namespace quorvel
