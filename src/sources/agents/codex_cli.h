// Codex CLI rollouts: one JSON Lines file per conversation under
// ~/.codex/sessions/YYYY/MM/DD/.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// One session per *.jsonl file below ~/.codex/sessions that gives at least
// one turn: each folder's own files in listing order, then its subfolders,
// depth first; links to folders are not entered. Folders that cannot be
// listed are passed over. What cannot be used is told to the read report.
std::vector<Session> parse_codex_rollouts();

// Everything the CLI keeps: its rollouts, then the sessions older versions
// saved below ~/.codex/sessions as JSON files, which the generic chat
// shapes read; without a sessions folder, the chats of ~/.codex/history
// instead.
std::vector<Session> parse_codex_cli();

// Used by tests.
namespace detail {

// One rollout as a session: the person's messages, the model's messages,
// tool calls and results (role "tool") and the CLI's own markers and
// summaries (role "system"). No value when the file cannot be read or gives
// no turn.
std::optional<Session> parse_codex_rollout(json::Reader& reader, const std::filesystem::path& path);

}  // namespace detail

}  // namespace quorvel::sources
