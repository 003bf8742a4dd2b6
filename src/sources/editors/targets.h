// The registry of known editor extensions, the scan targets found under the
// detected editors, and the dispatch of each target to its reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "sources/editors/editors.h"

namespace quorvel::sources {

// One registered extension.
struct ExtensionSpec {
  std::string ext_id;  // also its folder name in global storage
  std::string display;
  std::string source;  // source key of records the generic walker reads from it
  std::string parser;  // "dedicated" (always a target) or "generic" (only when chat-like)
};

// The registered extensions, in the order they are offered.
std::vector<ExtensionSpec> known_extensions();

// The first registry row with exactly this id; then the rows of the stores
// that are not extensions (the composer database, the Copilot Chat sessions
// of windows without a folder); otherwise a "generic" row named after the
// id itself.
ExtensionSpec spec_for(std::string_view ext_id);

inline constexpr std::string_view kWorkspaceDbId = "_workspace_db_";
inline constexpr std::string_view kWorkspaceDbDisplay = "Workspace chat DB";
inline constexpr std::string_view kKindWorkspaceDb = "workspace-db";
inline constexpr std::string_view kKindGlobalExt = "global-ext";

// Cursor and Windsurf composer conversations in globalStorage/state.vscdb;
// shown as the editor's display name followed by kComposerDbSuffix.
inline constexpr std::string_view kComposerDbId = "_composer_db_";
inline constexpr std::string_view kComposerDbSuffix = " composer DB";
inline constexpr std::string_view kKindGlobalDb = "global-db";

// The globalStorage folder of Copilot Chat session files of windows without
// a folder; a target of its own, grouped with GitHub Copilot Chat.
inline constexpr std::string_view kEmptyWindowSessionsId = "emptyWindowChatSessions";

// Stores in the home folder that tools share whatever editor (or none)
// hosts them: Continue's sessions, written by its editor extensions and its
// JetBrains plug-in alike. A target of its own kind, shown as the store's
// display name, so it joins the group of an editor's extension of the same
// name.
inline constexpr std::string_view kKindHomeFolder = "home-folder";
inline constexpr std::string_view kContinueHomeId = "_continue_home_";

// One place to scan: a workspace database or an extension folder.
struct ScanTarget {
  EditorInstall editor;
  std::string extension_id;  // folder name, "_workspace_db_" or "_composer_db_"
  std::string display;
  std::filesystem::path path;  // extension folder, or the folder holding state.vscdb
  std::string kind;            // "global-ext", "workspace-db", "global-db" or "home-folder"
};

// One target of each kind the tables define, with no path: per editor of
// the editor table, its workspace databases and (Cursor, Windsurf) its
// composer database; then every registered extension, with no editor. What
// a user may name as a source is read off these.
std::vector<ScanTarget> described_targets();

// The source keys of the records a target can give: a store's row's key
// (an unregistered folder's own name); "copilot-chat" for a workspace
// database, and "cursor" too in Cursor and Windsurf; "cursor" for a
// composer database.
std::vector<std::string> source_keys_of(const ScanTarget& target);

// Per editor in the given order: its workspace folders (those holding a
// state.vscdb or a chatSessions folder), then its extension folders, each in
// listing order, then, for Cursor and Windsurf, its global database when
// globalStorage/state.vscdb exists. A workspaceStorage or globalStorage
// folder that exists but cannot be listed adds a line to problems: "VS Code
// workspaceStorage (<path>): Permission denied".
std::vector<ScanTarget> discover_targets(const std::vector<EditorInstall>& editors, std::vector<std::string>& problems);

// The home-folder stores that exist now, each a target whose editor is the
// home folder itself (label "global").
std::vector<ScanTarget> home_targets();

// Whether the folder's direct entries include a *.json, a state.vscdb, or a
// folder named tasks, sessions, chats or history.
bool has_chatlike_content(const std::filesystem::path& folder);

// The folder or workspace file a workspace window had open, from its
// workspace.json; no value on any problem.
std::optional<std::string> resolve_workspace(const std::filesystem::path& workspace_storage_dir);

// The records of one target. A workspace target gives its database's
// records, then those of its chatSessions files. Errors of the readers
// propagate.
std::vector<Session> scan_target(const ScanTarget& target);

}  // namespace quorvel::sources
