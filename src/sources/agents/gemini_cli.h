// Gemini CLI: the chats under ~/.gemini/tmp/<project>/chats/ (JSON Lines
// files today, one JSON object per file before), the chats saved by hand
// as tmp/<project>/checkpoint-<tag>.json, and the prompt logs (logs.json)
// for sessions whose chat file is gone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// Every session of the Gemini CLI store: the chats and saved chats of each
// project folder under ~/.gemini/tmp (folders and files in name order), then
// one prompts-only session per session id that the prompt logs name and no
// chat file holds. What cannot be used is told to the read report. A tmp
// folder that exists but cannot be listed throws
// std::filesystem::filesystem_error.
std::vector<Session> parse_gemini_chats();

// Used by tests.
namespace detail {

// One chat file (chats/session-*.jsonl, or the older chats/session-*.json)
// as a session in the given workspace; no value when it gives no turn.
std::optional<Session> parse_gemini_chat(json::Reader& reader, const std::filesystem::path& path,
                                         const std::optional<std::string>& workspace = std::nullopt);

// One chat saved by hand (checkpoint-<tag>.json) as a session; no value
// when it gives no turn.
std::optional<Session> parse_gemini_checkpoint(json::Reader& reader, const std::filesystem::path& path,
                                               const std::optional<std::string>& workspace = std::nullopt);

// The prompts of one prompt log whose session id is not in `held`, one
// session per session id in order of first appearance.
std::vector<Session> parse_gemini_prompt_log(json::Reader& reader, const std::filesystem::path& path,
                                             const std::optional<std::string>& workspace,
                                             const std::set<std::string, std::less<>>& held);

}  // namespace detail

}  // namespace quorvel::sources
