// Continue's session files, one JSON object per session.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// One record per *.json file directly in the folder that gives a turn, in
// listing order. A missing or unlistable folder gives none.
std::vector<Session> parse_continue_sessions(const std::filesystem::path& sessions_dir, std::string_view editor);

// Used by tests.
namespace detail {

// One session from a decoded file; no value when it is not an object or
// gives no turn.
std::optional<Session> continue_session(json::Element content, std::string_view fallback_id, std::string_view editor);

}  // namespace detail

}  // namespace quorvel::sources
