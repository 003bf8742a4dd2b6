// `quorvel show`: one archived session read back, as text to read or in a
// format of the writers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "cli/status.h"
#include "term/console.h"

namespace quorvel::cli {

// How show prints a session.
enum class ShowFormat { Text, Markdown, Json };

struct ShowRequest {
  std::string id;  // a short id, a key (source/session_id) or a session id
  std::optional<std::filesystem::path> archive;
  std::optional<std::size_t> turn;  // start at this turn (counted from 0, as search gives it)
  ShowFormat format = ShowFormat::Text;
};

// Prints the session: through the pager ($PAGER, else "less -R") when
// standard output is a terminal, else straight out. Failed for an unknown
// id, Usage for an ambiguous one (its candidates listed).
Status cmd_show(const ShowRequest& request, term::Console& out, term::Console& err);

// The session as show prints it in text form.
std::string readable_session(const archive::ArchivedSession& a, std::size_t first_turn);

}  // namespace quorvel::cli
