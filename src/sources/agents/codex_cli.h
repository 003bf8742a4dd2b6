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
// listed are passed over.
std::vector<Session> parse_codex_rollouts();

// Used by tests.
namespace detail {

// One rollout as a session; no value when the file cannot be read or holds
// no conversation turn.
std::optional<Session> parse_codex_rollout(json::Reader& reader, const std::filesystem::path& path);

}  // namespace detail

}  // namespace quorvel::sources
