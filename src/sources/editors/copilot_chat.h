// GitHub Copilot Chat sessions in a workspace's state.vscdb.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"
#include "sources/editors/workspace_db.h"

namespace quorvel::sources {

// The Copilot Chat parser of a workspace database.
extern const WorkspaceDbParser kCopilotDbParser;

// The Copilot Chat sessions of one workspace database, in row order and,
// within a row, in search order. No records when no snapshot can be made;
// a database error met while reading propagates.
std::vector<Session> parse_copilot_chat_db(const std::filesystem::path& db_path, std::string_view editor,
                                           const std::optional<std::string>& workspace,
                                           std::string_view workspace_hash);

// Whether a row key may hold Copilot Chat data ("chat", "copilot",
// "interactive" in the lower-cased key).
bool copilot_key_matches(std::string_view key);

// Appends the Copilot records found in one row's value (depth limit 10).
void extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                              const std::optional<std::string>& workspace, std::string_view workspace_hash,
                              std::vector<Session>& out);
std::vector<Session> extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                                              const std::optional<std::string>& workspace,
                                              std::string_view workspace_hash);

// Where a Copilot session was stored. A session file adds to the database
// rules: its `customTitle` comes before the title members, a request
// without a model from `result` takes its own `modelId`, and its
// `creationDate` comes before the requests' times.
enum class CopilotStore { Database, SessionFile };

// The one record builder behind both stores. `fallback_id` is the id when
// the container has neither `sessionId` nor `id`.
Session copilot_record(json::Element container, json::Array requests, std::string fallback_id, std::string_view editor,
                       const std::optional<std::string>& workspace, const std::optional<std::string>& workspace_hash,
                       CopilotStore store);

// Used by tests.
namespace detail {

// Whether one of the first three entries is an object with "message",
// "response", "request" or "variableData".
bool looks_like_requests(json::Array entries);

// One record from a container and its request list; made even without turns.
Session copilot_session_from_requests(json::Element container, json::Array requests, std::string_view key,
                                      std::string_view editor, const std::optional<std::string>& workspace,
                                      std::string_view workspace_hash);

}  // namespace detail

}  // namespace quorvel::sources
