// Gemini CLI chats: one JSON file per conversation under
// ~/.gemini/tmp/<project>/chats/.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// One session per chats/session-*.json file of each project folder under
// ~/.gemini/tmp that gives at least one turn, project folders and files in
// listing order. Folders that cannot be listed are passed over.
std::vector<Session> parse_gemini_chats();

// Used by tests.
namespace detail {

// One chat file as a session; no value when it cannot be read, is not a
// chat object or holds no turn.
std::optional<Session> parse_gemini_chat(json::Reader& reader, const std::filesystem::path& path);

}  // namespace detail

}  // namespace quorvel::sources
