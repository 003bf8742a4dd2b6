/*
 * Helpers the commands use around the archive. One opens the archive for writing and turns each
 * failure into a warning on the error console. Another checks that a reading command's archive
 * exists. GoneSessions counts the sessions marked gone and keeps ready-made lines for the first
 * kNamed of them: add is called once per session read back, and print is called after the caller's
 * own count line.
 */
#include "cli/archive_access.h"

#include <fmt/format.h>

#include "model/titles.h"
#include "platform/os.h"
#include "term/markup.h"
#include "term/theme.h"

namespace quorvel::cli {

std::optional<archive::Archive> open_archive_for_writing(const std::filesystem::path& path, term::Console& err) {
  try {
    return archive::Archive::for_sync(path);
  } catch (const archive::ArchiveBusy&) {
    err.print(term::styled(term::kWarning, fmt::format("Another sync is running on {}; try again when it ends.",
                                                       term::escape(path.string()))));
  } catch (const archive::ArchiveDamaged& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
    err.print("It was left as it is; quorvel sync --check shows what SQLite finds.");
  } catch (const archive::ArchiveError& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> existing_archive(const std::optional<std::filesystem::path>& named,
                                                      term::Console& err) {
  // An error while checking counts as no archive rather than throwing.
  std::filesystem::path path = named ? *named : archive::default_archive_path(platform::env_named);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  err.print(term::styled(term::kWarning,
                         fmt::format("No archive at {}: quorvel sync makes one.", term::escape(path.string()))));
  return std::nullopt;
}

void GoneSessions::add(const Session& session) {
  if (!session.gone_since) return;
  ++count_;
  // Past the tenth, sessions are only counted.
  if (named_.size() == kNamed) return;
  std::string title = shown_title(session);
  if (title.empty()) title = "session " + session.session_id;
  // Everything is escaped, so markup in a title prints as written; substr(0, 10) keeps the
  // YYYY-MM-DD part of the ISO stamp.
  named_.push_back(fmt::format("  {} ({}, gone since {})", term::escape(title), term::escape(session.source),
                               term::escape(session.gone_since->substr(0, 10))));
}

void GoneSessions::print(term::Console& out) const {
  for (const std::string& line : named_) out.print(term::styled(term::kMuted, line));
  if (count_ > named_.size())
    out.print(term::styled(term::kMuted, fmt::format("  and {} more", count_ - named_.size())));
}

}  // namespace quorvel::cli
