// Cody's chat history, found in any JSON file below its storage folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// The chats of every *.json file below the folder (any depth), in listing
// order and, within a file, in search order. Unreadable folders and files
// are passed over.
std::vector<Session> parse_cody_storage(const std::filesystem::path& folder, std::string_view editor);

// Used by tests.
namespace detail {

// The chats in one decoded file (depth limit 8).
std::vector<Session> cody_extract(json::Element content, std::string_view fallback_id, std::string_view editor);

}  // namespace detail

}  // namespace quorvel::sources
