// Claude Code CLI transcripts: one JSON Lines file per conversation under
// ~/.claude/projects/<project folder>/.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// One session per transcript that gives at least one turn, each project's
// subagent transcripts after its own transcripts. A missing
// projects folder gives none; one that cannot be listed throws
// std::filesystem::filesystem_error.
std::vector<Session> parse_claude_code_cli();

// One transcript as a session; no value when the file cannot be read or
// holds no turn (told to the thread's ReadReport, as are lines of unknown
// types). The workspace is the working directory the lines record; the one
// given stands only when no line records one.
std::optional<Session> parse_claude_code_jsonl(const std::filesystem::path& path, std::string_view workspace);

// The same, reusing the reader's buffer across transcripts.
std::optional<Session> parse_claude_code_jsonl(json::Reader& reader, const std::filesystem::path& path,
                                               std::string_view workspace);

// A subagent's transcript (<session id>/subagents/agent-*.jsonl) as a
// session of its own: id "<parent id>/<file stem>", titled by its sidecar
// (agent-*.meta.json: "description", else "agentType").
std::optional<Session> parse_claude_code_subagent(json::Reader& reader, const std::filesystem::path& path,
                                                  std::string_view parent_id, std::string_view workspace);

// Used by tests.
namespace detail {

// The working directory a project folder is named after: a leading "-"
// means a POSIX path whose slashes were written as dashes (lossy: dashes
// of the path itself come back as slashes). Other names are kept as they are.
std::string decode_claude_project_dirname(std::string_view name);

}  // namespace detail

}  // namespace quorvel::sources
