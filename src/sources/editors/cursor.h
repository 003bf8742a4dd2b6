// Cursor and Windsurf chat and composer conversations in a workspace's
// state.vscdb.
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

// The Cursor parser of a workspace database.
extern const WorkspaceDbParser kCursorDbParser;

// The Cursor conversations of one workspace database, in row order and,
// within a row, in search order. No records when no snapshot can be made;
// a database error met while reading propagates.
std::vector<Session> parse_cursor_db(const std::filesystem::path& db_path, std::string_view editor,
                                     const std::optional<std::string>& workspace, std::string_view workspace_hash);

// The workspace database row that lists the workspace's composers
// (`allComposers`). Fixed: it is the editor's key.
inline constexpr std::string_view kComposerListKey = "composer.composerData";

// The composer ids a composer list names (`allComposers[].composerId`), in
// list order.
std::vector<std::string> named_composers(json::Element list);

// Tells the loss report that each named composer whose conversation none of
// `found` holds (no "cursor" record with its id and turns) is expected in
// the editor's global database `store`, named by this workspace.
void expect_composers_in(const std::filesystem::path& store, const std::vector<std::string>& named,
                         const std::vector<Session>& found, const std::optional<std::string>& workspace,
                         std::string_view workspace_hash);

// Whether a row key may hold Cursor data ("aichat", "composer",
// "cursor.chat", "interactive" in the lower-cased key).
bool cursor_key_matches(std::string_view key);

// Appends the Cursor records found in one row's value (depth limit 10).
void cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                    const std::optional<std::string>& workspace, std::string_view workspace_hash,
                    std::vector<Session>& out);
std::vector<Session> cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                                    const std::optional<std::string>& workspace, std::string_view workspace_hash);

// The turn of one message object: no value when it has neither text nor
// images. Images come from the content part, then (when asked) the
// message's `context`, then its `attachments`.
std::optional<Turn> cursor_turn(json::Element entry, bool images_in_context = false);

// Used by tests.
namespace detail {

// The turns of one message list.
std::vector<Turn> cursor_turns(json::Array entries);

}  // namespace detail

}  // namespace quorvel::sources
