/*
 * Walks folders with an explicit stack rather than recursion. Each folder is first checked with
 * is_own_export and skipped whole if it is an export; otherwise its regular files go to on_file as
 * they are listed, and its sub-folders are queued. Name comparisons fold case only on Windows.
 */
#include "model/file_search.h"

#include <string>
#include <system_error>
#include <vector>

#include "model/file_budget.h"
#include "model/read_report.h"
#include "model/text.h"

namespace quorvel {

namespace fs = std::filesystem;

bool name_equals(std::string_view name, std::string_view expected, platform::Os os) {
  if (name.size() != expected.size()) return false;
  // Only ASCII letters are folded; all other bytes must match exactly.
  const bool fold = os == platform::Os::Windows;
  for (size_t i = 0; i < name.size(); ++i) {
    if (fold ? ascii_lower(name[i]) != ascii_lower(expected[i]) : name[i] != expected[i]) return false;
  }
  return true;
}

bool name_ends_with(std::string_view name, std::string_view suffix, platform::Os os) {
  return name.size() >= suffix.size() && name_equals(name.substr(name.size() - suffix.size()), suffix, os);
}

void search_files(std::string_view source, const fs::path& root,
                  const std::function<void(const fs::path&, std::string_view)>& on_file) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    if (is_own_export(dir)) {
      report_own_export(dir);
      continue;
    }
    std::vector<fs::path> subdirs;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code sec;
      // An entry whose type cannot be read is neither a folder nor a regular file here, and is
      // skipped.
      const bool is_link = entry.is_symlink(sec);
      // Because is_directory follows links, a link to a folder stops here and is dropped, never
      // entered.
      if (entry.is_directory(sec)) {  // follows links
        if (!is_link) subdirs.push_back(entry.path());
        continue;
      }
      // Only regular files (through links): opening a named pipe would block.
      if (!entry.is_regular_file(sec)) continue;
      const std::string name = entry.path().filename().string();
      on_file(entry.path(), name);
    }
    // A root that vanished is no loss; a folder we may not list may hold chats.
    if (ec && !(dir == root && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))) {
      report_file_unreadable(source, dir, ec.message());
    }
    // Pushed in reverse so that the first-listed sub-folder is popped next, keeping the
    // depth-first order in which folders are listed.
    for (auto sub = subdirs.rbegin(); sub != subdirs.rend(); ++sub) pending.push_back(std::move(*sub));
  }
}

}  // namespace quorvel
