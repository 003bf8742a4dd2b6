// Copilot Chat sessions that current editors keep as files rather than in
// the workspace database: workspaceStorage/<hash>/chatSessions/ and
// globalStorage/emptyWindowChatSessions/, one <sessionId>.json (the session
// object) or <sessionId>.jsonl (a mutation log of it) per session.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// The workspace database row in which the editor indexes the session files
// of that workspace's chatSessions folder. Fixed: it is the editor's key.
inline constexpr std::string_view kCopilotSessionIndexKey = "chat.ChatSessionStore.index";

// Session titles by session id, as the editor's index keeps them.
using CopilotSessionTitles = std::map<std::string, std::string, std::less<>>;

// The titles of an index value, {"version": 1, "entries": {"<sessionId>":
// {"sessionId", "title", ...}}}; entries without a title are passed over,
// and a value of another shape gives none.
CopilotSessionTitles copilot_session_titles(json::Element index);

// The sessions of the folder's *.json and *.jsonl files, in listing order,
// built by the Copilot Chat record rules for session files; a session the
// file gives no `customTitle` takes its title from `titles`. A missing
// folder gives nothing; a folder that exists but cannot be listed throws
// std::filesystem::filesystem_error. Files that cannot be read or hold no
// session object are passed over and told to the loss report.
std::vector<Session> parse_copilot_session_dir(const std::filesystem::path& folder, std::string_view editor,
                                               const std::optional<std::string>& workspace,
                                               const std::optional<std::string>& workspace_hash,
                                               const CopilotSessionTitles& titles = {});

// One session file (.json, or .jsonl replayed); no value when it holds no
// session object with a `requests` list. A file that cannot be read, or
// holds something other than a session, is told to the loss report; an
// empty one is not.
std::optional<Session> parse_copilot_session_file(const std::filesystem::path& file, std::string_view editor,
                                                  const std::optional<std::string>& workspace,
                                                  const std::optional<std::string>& workspace_hash,
                                                  const CopilotSessionTitles& titles = {});

// Used by tests.
namespace detail {

// Replays a mutation log file (JSON Lines) into the JSON text of the object
// it describes. Line kinds: 0 replaces the whole value with `v`; 1 sets the
// value at key path `k` to `v`; 2 appends the items of `v` to the list at
// `k`, after cutting that list to `i` items when `i` is given; 3 deletes at
// `k`. A key path is a list of member names and list indices. Lines that are
// not JSON, or whose path leads nowhere, are passed over; lines before the
// first kind 0 have nothing to act on. No value when the file cannot be read
// or has no kind 0 line.
std::optional<std::string> replay_mutation_log(const std::filesystem::path& file);

}  // namespace detail

}  // namespace quorvel::sources
