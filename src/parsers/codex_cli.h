// Codex CLI rollouts: one JSON Lines file per conversation under
// ~/.codex/sessions/YYYY/MM/DD/.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "parsers/json.h"
#include "parsers/records.h"

namespace quorvel::parsers {

// One session per *.jsonl file below ~/.codex/sessions that gives at least
// one turn: each folder's own files in listing order, then its subfolders,
// depth first; links to folders are not entered. Folders that cannot be
// listed are passed over.
std::vector<Session> parse_codex_rollouts();

// One rollout as a session; no value when the file cannot be read or holds
// no conversation turn.
std::optional<Session> _parse_codex_rollout(json::Reader& reader, const std::filesystem::path& path);

}  // namespace quorvel::parsers
