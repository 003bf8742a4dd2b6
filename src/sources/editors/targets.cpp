#include "sources/editors/targets.h"

#include <array>
#include <system_error>

#include "model/json.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/workspace.h"
#include "platform/os.h"
#include "sources/editors/cline.h"
#include "sources/editors/cody.h"
#include "sources/editors/continue_sessions.h"
#include "sources/editors/copilot_chat.h"
#include "sources/editors/copilot_sessions.h"
#include "sources/editors/cursor.h"
#include "sources/editors/cursor_composer.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDedicated = "dedicated";
constexpr std::string_view kGeneric = "generic";

// Reads one store's folder; given the folder, the source key of its row and
// the editor label.
using Reader = std::vector<Session> (*)(const fs::path& dir, std::string_view source, std::string_view editor);

std::vector<Session> read_generic(const fs::path& ext_dir, std::string_view source, std::string_view editor) {
  return parse_generic_dir(ext_dir, source, editor);
}

std::vector<Session> read_cline_tasks(const fs::path& ext_dir, std::string_view source, std::string_view editor) {
  return parse_cline_tasks(ext_dir / "tasks", source, editor);
}

std::vector<Session> read_continue(const fs::path& ext_dir, std::string_view source, std::string_view editor) {
  // The generic walk sees the session files again; the export flow's
  // de-duplication keeps these dedicated records, which come first.
  auto out = parse_continue_sessions(ext_dir / "sessions", editor);
  for (auto& s : parse_generic_dir(ext_dir, source, editor)) out.push_back(std::move(s));
  return out;
}

std::vector<Session> read_cody(const fs::path& ext_dir, std::string_view, std::string_view editor) {
  return parse_cody_storage(ext_dir, editor);
}

std::vector<Session> read_continue_home(const fs::path& dir, std::string_view, std::string_view editor) {
  return parse_continue_sessions(dir, editor);
}

std::vector<Session> read_empty_window_sessions(const fs::path& dir, std::string_view, std::string_view editor) {
  return parse_copilot_session_dir(dir, editor, std::nullopt, std::nullopt);
}

// One registered store. `parser` decides whether its folder is always a
// target ("dedicated") or only when it looks chat-like ("generic"); `read`
// is what reads the folder.
struct Row {
  std::string_view ext_id;
  std::string_view display;
  std::string_view source;
  std::string_view parser;
  Reader read = read_generic;
};

// The known extensions, in the order they are offered. A new extension is
// one row here, plus a reader when the generic walk does not fit its folder.
constexpr Row kExtensions[] = {
    // Always a target, yet its folder goes to the generic walker: Copilot
    // Chat keeps its conversations in the workspace databases and the
    // chatSessions files, which the workspace targets read.
    {"github.copilot-chat", "GitHub Copilot Chat", "copilot-chat", kDedicated, read_generic},
    {"saoudrizwan.claude-dev", "Cline", "cline", kDedicated, read_cline_tasks},
    {"rooveterinaryinc.roo-cline", "Roo Code", "roo", kDedicated, read_cline_tasks},
    {"kilocode.kilo-code", "Kilo Code", "kilocode", kDedicated, read_cline_tasks},
    {"continue.continue", "Continue", "continue", kDedicated, read_continue},
    {"sourcegraph.cody-ai", "Cody", "cody", kDedicated, read_cody},
    {"anthropic.claude-code", "Claude Code", "claude-code", kGeneric},
    {"openai.chatgpt", "OpenAI ChatGPT", "openai-chatgpt", kGeneric},
    {"openai.openai-codex", "OpenAI Codex", "openai-codex", kGeneric},
    {"google.geminicodeassist", "Gemini Code Assist", "gemini", kGeneric},
    {"tabnine.tabnine-vscode", "Tabnine", "tabnine", kGeneric},
    {"codeium.codeium", "Codeium", "codeium", kGeneric},
    {"amazonwebservices.aws-toolkit-vscode", "AWS Q", "aws-q", kGeneric},
    {"supermaven.supermaven", "Supermaven", "supermaven", kGeneric},
    {"blackboxapp.blackbox", "Blackbox AI", "blackbox", kGeneric},
    {"augment.vscode-augment", "Augment Code", "augment", kGeneric},
    {"sweep.sweep", "Sweep", "sweep", kGeneric},
    {"tomoki1207.vscode-input-sequence", "PearAI", "pearai", kGeneric},
    {"bito.bito-vscode", "Bito AI", "bito", kGeneric},
    {"rubberduck.rubberduck-vscode", "Rubberduck", "rubberduck", kGeneric},
};

// Stores read by a reader of their own that are not extension folders; kept
// apart so that the registry lists extensions only. The composer database
// is a target of its own kind and never reaches `read`.
constexpr Row kOtherStores[] = {
    {kComposerDbId, "Composer DB", "cursor", kDedicated},
    {kEmptyWindowSessionsId, "GitHub Copilot Chat", "copilot-chat", kDedicated, read_empty_window_sessions},
    {kContinueHomeId, "Continue", "continue", kDedicated, read_continue_home},
};

// The home-folder stores: the row above that reads each, and the folder
// (under the home folder) whose presence makes it a target.
struct HomeStore {
  std::string_view id;
  std::string_view folder;
};
constexpr HomeStore kHomeStores[] = {
    {kContinueHomeId, ".continue/sessions"},
};

// The editor a home-folder store is shown under; "global" is the label of
// its records.
constexpr std::string_view kHomeEditor = "global";
constexpr std::string_view kHomeEditorDisplay = "Home folder";

const Row* find_row(std::string_view ext_id) {
  for (const Row& row : kExtensions) {
    if (row.ext_id == ext_id) return &row;
  }
  for (const Row& row : kOtherStores) {
    if (row.ext_id == ext_id) return &row;
  }
  return nullptr;
}

ExtensionSpec spec_of(const Row& row) {
  return ExtensionSpec{std::string(row.ext_id), std::string(row.display), std::string(row.source),
                       std::string(row.parser)};
}

// Editors whose workspace databases also hold Cursor-style conversations.
constexpr std::array<std::string_view, 2> kCursorFamily = {"cursor", "windsurf"};

constexpr std::array<std::string_view, 4> kChatFolders = {"tasks", "sessions", "chats", "history"};

bool is_cursor_family(std::string_view editor) {
  for (auto key : kCursorFamily) {
    if (key == editor) return true;
  }
  return false;
}

std::vector<Session> scan_workspace_db(const ScanTarget& target) {
  const std::string& editor = target.editor.name;
  const std::string hash = target.path.filename().string();
  const auto workspace = resolve_workspace(target.path);
  const fs::path db = target.path / "state.vscdb";
  // What the database says of the records kept elsewhere is taken in the
  // same pass: the session files' titles, and the composers whose
  // conversations the editor's global database holds.
  CopilotSessionTitles titles;
  std::vector<std::string> composers;
  const WorkspaceDbRow rows[] = {
      {kCopilotSessionIndexKey, [&](json::Element value) { titles = copilot_session_titles(value); }},
      {kComposerListKey, [&](json::Element value) { composers = named_composers(value); }},
  };
  // Cursor-family databases hold both kinds; one snapshot serves both
  // parsers, Copilot's records first.
  const bool cursor = is_cursor_family(editor);
  std::vector<Session> out;
  if (!pass_over_database(kCopilotDbParser.source, db)) {
    out = cursor ? read_workspace_db(db, {kCopilotDbParser, kCursorDbParser}, editor, workspace, hash, rows)
                 : read_workspace_db(db, {kCopilotDbParser}, editor, workspace, hash, rows);
    if (cursor) expect_composers_in(composer_db_path(target.editor.user_dir), composers, out, workspace, hash);
  }
  for (auto& s : parse_copilot_session_dir(target.path / "chatSessions", editor, workspace, hash, titles)) {
    out.push_back(std::move(s));
  }
  return out;
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool has_json_extension(const fs::path& name) {
  // A name that is only ".json" has no extension.
  return name.extension() == ".json";
}

}  // namespace

std::vector<ExtensionSpec> known_extensions() {
  std::vector<ExtensionSpec> out;
  out.reserve(std::size(kExtensions));
  for (const Row& row : kExtensions) out.push_back(spec_of(row));
  return out;
}

ExtensionSpec spec_for(std::string_view ext_id) {
  if (const Row* row = find_row(ext_id)) return spec_of(*row);
  std::string id(ext_id);
  return ExtensionSpec{id, id, id, std::string(kGeneric)};
}

bool has_chatlike_content(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (has_json_extension(name) || name == "state.vscdb") return true;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      for (auto folder_name : kChatFolders) {
        if (name == folder_name) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> resolve_workspace(const fs::path& workspace_storage_dir) {
  json::Reader reader;
  auto doc = reader.parse_file(workspace_storage_dir / "workspace.json");
  if (!json::is_object(doc)) return std::nullopt;
  auto value = json::first_non_empty(*doc, {"folder", "workspace"});
  if (!json::is_text(value)) return std::nullopt;
  // A folder URI: "file:///home/dev/my%20repo", or a remote one that keeps
  // its host.
  return workspace_from_uri(json::text(value));
}

namespace {

// Calls each(entry) for the entries of the editor's storage folder. A folder
// that exists but cannot be listed, or fails part-way, becomes a problem: the
// sources under it would vanish without a word otherwise. A missing folder
// is none.
template <typename Each>
void list_storage(const EditorInstall& editor, std::string_view name, std::vector<std::string>& problems, Each each) {
  const fs::path folder = editor.user_dir / name;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) each(*it);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    problems.push_back(editor.display + " " + std::string(name) + " (" + folder.string() + "): " + ec.message());
  }
}

}  // namespace

std::vector<ScanTarget> discover_targets(const std::vector<EditorInstall>& editors,
                                         std::vector<std::string>& problems) {
  std::vector<ScanTarget> targets;
  for (const auto& editor : editors) {
    list_storage(editor, "workspaceStorage", problems, [&](const fs::directory_entry& ws) {
      std::error_code kind_ec;
      if (!ws.is_directory(kind_ec)) return;
      if (!exists_entry(ws.path() / "state.vscdb") && !exists_entry(ws.path() / "chatSessions")) return;
      targets.push_back(ScanTarget{editor, std::string(kWorkspaceDbId), std::string(kWorkspaceDbDisplay), ws.path(),
                                   std::string(kKindWorkspaceDb)});
    });

    list_storage(editor, "globalStorage", problems, [&](const fs::directory_entry& gs) {
      std::error_code kind_ec;
      if (!gs.is_directory(kind_ec)) return;
      const std::string id = gs.path().filename().string();
      ExtensionSpec spec = spec_for(id);
      if (spec.parser != "dedicated" && !has_chatlike_content(gs.path())) return;
      targets.push_back(ScanTarget{editor, id, std::move(spec.display), gs.path(), std::string(kKindGlobalExt)});
    });

    // Only the file's presence is checked here; a database without composer
    // rows gives no records when scanned.
    const fs::path global_storage = editor.user_dir / "globalStorage";
    if (is_cursor_family(editor.name) && exists_entry(global_storage / "state.vscdb")) {
      targets.push_back(ScanTarget{editor, std::string(kComposerDbId), editor.display + std::string(kComposerDbSuffix),
                                   global_storage, std::string(kKindGlobalDb)});
    }
  }
  return targets;
}

std::vector<ScanTarget> home_targets() {
  std::vector<ScanTarget> out;
  const fs::path home = platform::home_dir();
  for (const HomeStore& store : kHomeStores) {
    const fs::path folder = home / store.folder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    const Row* row = find_row(store.id);
    EditorInstall editor{std::string(kHomeEditor), std::string(kHomeEditorDisplay), home, {}};
    out.push_back(ScanTarget{std::move(editor), std::string(store.id), std::string(row->display), folder,
                             std::string(kKindHomeFolder)});
  }
  return out;
}

std::vector<ScanTarget> described_targets() {
  std::vector<ScanTarget> out;
  for (const EditorSpec& e : editor_table()) {
    EditorInstall editor{std::string(e.key), std::string(e.display), {}, {}};
    out.push_back(ScanTarget{
        editor, std::string(kWorkspaceDbId), std::string(kWorkspaceDbDisplay), {}, std::string(kKindWorkspaceDb)});
    if (is_cursor_family(editor.name)) {
      out.push_back(ScanTarget{editor,
                               std::string(kComposerDbId),
                               editor.display + std::string(kComposerDbSuffix),
                               {},
                               std::string(kKindGlobalDb)});
    }
  }
  for (const Row& row : kExtensions) {
    out.push_back(ScanTarget{{}, std::string(row.ext_id), std::string(row.display), {}, std::string(kKindGlobalExt)});
  }
  return out;
}

std::vector<std::string> source_keys_of(const ScanTarget& target) {
  if (target.kind == kKindWorkspaceDb) {
    std::vector<std::string> keys{std::string(kCopilotDbParser.source)};
    if (is_cursor_family(target.editor.name)) keys.emplace_back(kCursorDbParser.source);
    return keys;
  }
  if (target.kind == kKindGlobalDb) return {std::string(find_row(kComposerDbId)->source)};
  return {spec_for(target.extension_id).source};
}

std::vector<Session> scan_target(const ScanTarget& target) {
  if (target.kind == kKindWorkspaceDb) return scan_workspace_db(target);
  if (target.kind == kKindGlobalDb) {
    const fs::path db = target.path / "state.vscdb";
    if (pass_over_database(find_row(kComposerDbId)->source, db)) {
      // Its composers were looked for when it was last read.
      report_store_read(db);
      return {};
    }
    return parse_cursor_composer_db(db, target.editor.name);
  }
  const std::string& editor = target.editor.name;
  if (const Row* row = find_row(target.extension_id)) return row->read(target.path, row->source, editor);
  // An unregistered folder: its own name is its source key.
  return read_generic(target.path, target.extension_id, editor);
}

}  // namespace quorvel::sources
