// Cursor and Windsurf chat and composer conversations in a workspace's
// state.vscdb.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/json.h"
#include "parsers/records.h"

namespace quorvel::parsers {

// The Cursor conversations of one workspace database, in row order and,
// within a row, in search order. No records when no snapshot can be made;
// a database error met while reading propagates.
std::vector<Session> parse_cursor_db(const std::filesystem::path& db_path, std::string_view editor,
                                     const std::optional<std::string>& workspace, std::string_view workspace_hash);

// Whether a row key may hold Cursor data ("aichat", "composer",
// "cursor.chat", "interactive" in the lower-cased key).
bool _cursor_key_matches(std::string_view key);

// Appends the Cursor records found in one row's value (depth limit 10).
void _cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                     const std::optional<std::string>& workspace, std::string_view workspace_hash,
                     std::vector<Session>& out);
std::vector<Session> _cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                                     const std::optional<std::string>& workspace, std::string_view workspace_hash);

// The turns of one message list.
std::vector<Turn> _cursor_turns(json::Array entries);

// The turn of one message object: no value when it has neither text nor
// images. Images come from the content part, then (when asked) the
// message's `context`, then its `attachments`.
std::optional<Turn> _cursor_turn(json::Element entry, bool images_in_context = false);

}  // namespace quorvel::parsers
