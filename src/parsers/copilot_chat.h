// GitHub Copilot Chat sessions in a workspace's state.vscdb.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/json.h"
#include "parsers/records.h"

namespace quorvel::parsers {

// The Copilot Chat sessions of one workspace database, in row order and,
// within a row, in search order. No records when no snapshot can be made;
// a database error met while reading propagates.
std::vector<Session> parse_copilot_chat_db(const std::filesystem::path& db_path, std::string_view editor,
                                           const std::optional<std::string>& workspace,
                                           std::string_view workspace_hash);

// Whether a row key may hold Copilot Chat data ("chat", "copilot",
// "interactive" in the lower-cased key).
bool _copilot_key_matches(std::string_view key);

// Appends the Copilot records found in one row's value (depth limit 10).
void _extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                               const std::optional<std::string>& workspace, std::string_view workspace_hash,
                               std::vector<Session>& out);
std::vector<Session> _extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                                               const std::optional<std::string>& workspace,
                                               std::string_view workspace_hash);

// Whether one of the first three entries is an object with "message",
// "response", "request" or "variableData".
bool _looks_like_requests(json::Array entries);

// One record from a container and its request list; made even without turns.
Session _copilot_session_from_requests(json::Element container, json::Array requests, std::string_view key,
                                       std::string_view editor, const std::optional<std::string>& workspace,
                                       std::string_view workspace_hash);

}  // namespace quorvel::parsers
