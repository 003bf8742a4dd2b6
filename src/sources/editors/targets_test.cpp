/*
 * Exercises the editor-target layer against temporary folders: the extension registry and its
 * fallback lookup, the list of targets a user may name, the chat-like folder test, workspace.json
 * resolution, discovery of targets under editor user folders, and the dispatch of each target to
 * its readers. Fixtures build real storage trees and state databases with write_file and
 * write_state_db. Most checks then compare compact strings built from the returned targets or
 * records, so order is checked along with content. Scratch-folder counts confirm that scans leave
 * no files behind in the folder named by QUORVEL_SCRATCH_DIR.
 */
#include "sources/editors/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/editors/copilot_chat.h"
#include "sources/editors/cursor.h"
#include "sources/generic/generic.h"
#include "support/state_db.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using quorvel::testing::write_state_db;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Pins the registry's size, a few rows by position and the count of dedicated rows, so reordering,
// adding or retyping a row fails here.
TEST(ExtensionRegistry, TableAndLookup) {
  ASSERT_EQ(known_extensions().size(), 20u);
  EXPECT_EQ(known_extensions().front().ext_id, "github.copilot-chat");
  EXPECT_EQ(known_extensions()[5].ext_id, "sourcegraph.cody-ai");
  EXPECT_EQ(known_extensions()[6].parser, "generic");
  EXPECT_EQ(known_extensions().back().ext_id, "rubberduck.rubberduck-vscode");
  int dedicated = 0;
  for (const auto& row : known_extensions()) dedicated += row.parser == "dedicated";
  // Six of the twenty rows are dedicated. The other fourteen only become targets when their folder
  // looks chat-like.
  EXPECT_EQ(dedicated, 6);

  // The lookup maps a registered folder id to a display name and source key that need not resemble
  // the id.
  auto pear = spec_for("tomoki1207.vscode-input-sequence");
  EXPECT_EQ(pear.display, "PearAI");
  EXPECT_EQ(pear.source, "pearai");
  auto q = spec_for("amazonwebservices.aws-toolkit-vscode");
  EXPECT_EQ(q.display, "AWS Q");
  EXPECT_EQ(q.source, "aws-q");
  // Unknown, and known ids in another letter case, are new generic rows.
  for (const char* id : {"someone.new-ai", "GitHub.copilot-chat"}) {
    // Lookup is an exact, case-sensitive match. A miss yields a row whose id, display and source
    // all echo the argument, with a generic parser.
    auto spec = spec_for(id);
    EXPECT_EQ(spec.ext_id, id);
    EXPECT_EQ(spec.display, id);
    EXPECT_EQ(spec.source, id);
    EXPECT_EQ(spec.parser, "generic");
  }
}

TEST(ExtensionRegistry, StoresThatAreNotExtensionsReadAsDedicated) {
  // The composer id is absent from known_extensions yet resolves to a dedicated row, so spec_for
  // consults a second table after the registry.
  auto composer = spec_for(kComposerDbId);
  EXPECT_EQ(composer.parser, "dedicated");
  EXPECT_EQ(composer.source, "cursor");
  auto empty_window = spec_for(kEmptyWindowSessionsId);
  EXPECT_EQ(empty_window.parser, "dedicated");
  EXPECT_EQ(empty_window.display, "GitHub Copilot Chat");
  EXPECT_EQ(empty_window.source, "copilot-chat");
  // Guards against a registry row shadowing the composer id, since spec_for checks the registry
  // first.
  for (const auto& row : known_extensions()) EXPECT_NE(row.ext_id, kComposerDbId);
}

// Every kind of target the tables define, as a user may name it.
TEST(ExtensionRegistry, DescribedTargetsAndTheirSourceKeys) {
  // Each target becomes "Editor: display -> keys". Extension rows have an empty editor display and
  // so carry no prefix.
  std::vector<std::string> seen;
  for (const auto& t : described_targets()) {
    std::string keys;
    for (const auto& k : source_keys_of(t)) keys += " " + k;
    seen.push_back((t.editor.display.empty() ? "" : t.editor.display + ": ") + t.display + " ->" + keys);
  }
  EXPECT_THAT(seen, ::testing::IsSupersetOf(
                        {"VS Code: Workspace chat DB -> copilot-chat",
                         "Cursor: Workspace chat DB -> copilot-chat cursor", "Cursor: Cursor composer DB -> cursor",
                         "Windsurf: Windsurf composer DB -> cursor", "Cline -> cline", "Rubberduck -> rubberduck"}));
  // One workspace target per editor row, one composer row for each of the two editors that have
  // one, and one per registered extension. Adding an editor or extension changes this count.
  EXPECT_EQ(seen.size(), editor_table().size() + 2 + known_extensions().size());
  // An unregistered folder's only source key is its own folder name, matching spec_for's fallback
  // row.
  EXPECT_THAT(source_keys_of(ScanTarget{{}, "acme.chatbot", "acme.chatbot", {}, std::string(kKindGlobalExt)}),
              ElementsAre("acme.chatbot"));
}

// The folder is chat-like only through an exact lowercase .json extension, an entry named
// state.vscdb of either type, or a folder with one of four exact lowercase names. A dotfile named
// .json has an empty extension in std::filesystem, so it does not count.
TEST(ChatLikeContent, DirectEntriesOnly) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool chatlike;
  } cases[] = {
      {{"x.json"}, {}, true},
      {{"state.vscdb"}, {}, true},
      {{}, {"tasks"}, true},
      {{}, {"sessions"}, true},
      {{}, {"chats"}, true},
      {{}, {"history"}, true},
      {{"history"}, {}, false},  // a file, not a folder
      {{"X.JSON"}, {}, false},   // case-sensitive extension
      {{".json"}, {}, false},    // a name only, no extension
      {{"data.json.bak", "settings.txt"}, {"History", "cache"}, false},
      {{"cache/deep.json"}, {}, false},  // subfolders are not looked into
      {{}, {"state.vscdb"}, true},
      {{}, {}, false},
  };
  // A fresh folder per case keeps one case's entries from making another look chat-like.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) write_file(dir / f, "{}");
    for (const auto& f : c.folders) fs::create_directories(dir / f);
    EXPECT_EQ(has_chatlike_content(dir.path()), c.chatlike)
        << ::testing::PrintToString(c.files) << ::testing::PrintToString(c.folders);
  }
  // A folder that does not exist counts as not chat-like instead of raising an error.
  EXPECT_FALSE(has_chatlike_content("/nonexistent/quorvel/folder"));
}

TEST(ResolveWorkspace, FolderOrWorkspaceUri) {
  struct Case {
    const char* content;  // nullptr: no workspace.json
    std::optional<std::string> workspace;
  } cases[] = {
      {R"({"folder": "file:///home/u/my%20project"})", "/home/u/my project"},
      {R"({"folder": "file:///c%3A/Users/me/proj"})", "c:\\Users\\me\\proj"},
      {R"({"folder": "", "workspace": "file:///home/u/all.code-workspace"})", "/home/u/all.code-workspace"},
      {R"({"folder": "vscode-remote://ssh-remote%2Bbox/srv/app"})", "ssh-remote+box:/srv/app"},
      {R"({"folder": "C:\\plain"})", "C:\\plain"},
      {R"({"folder": null, "workspace": null})", std::nullopt},
      {R"({"folder": 5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["file:///x"])", std::nullopt},
      {"\xEF\xBB\xBF{\"folder\": \"file:///x\"}", std::nullopt},
      {"{\"folder\": \"file:///\xff\"}", std::nullopt},
      {nullptr, std::nullopt},
  };
  // A null content leaves workspace.json absent, which also gives no value.
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_file(dir / "workspace.json", c.content);
    EXPECT_EQ(resolve_workspace(dir.path()), c.workspace) << (c.content ? c.content : "(none)");
  }
}

// Takes the folder that holds workspaceStorage and globalStorage as the user folder, with the last
// field left empty.
EditorInstall editor_at(const fs::path& user_dir, std::string key = "vscode", std::string display = "VS Code") {
  return EditorInstall{std::move(key), std::move(display), user_dir, {}};
}

// Drops a workspace folder with only workspace.json, loose files in workspaceStorage, generic
// folders that are not chat-like, and globalStorage's own files. Keeps the dedicated folder even
// when empty, plus chat-like folders whether registered or not.
TEST(DiscoverTargets, WorkspaceDatabasesThenExtensionFolders) {
  TempDir dir;
  const fs::path user = dir / "Code/User";
  write_file(user / "workspaceStorage/aaa/state.vscdb", "");
  write_file(user / "workspaceStorage/bbb/workspace.json", "{}");  // no database: no target
  write_file(user / "workspaceStorage/ccc/state.vscdb", "");
  write_file(user / "workspaceStorage/loose-file", "");
  fs::create_directories(user / "globalStorage/github.copilot-chat");           // dedicated: always a target
  fs::create_directories(user / "globalStorage/tabnine.tabnine-vscode/cache");  // generic, not chat-like
  fs::create_directories(user / "globalStorage/someone.agent/history");         // unregistered, chat-like
  write_file(user / "globalStorage/other.tool/history", "");                    // a file named history only
  // A registered generic folder qualifies through a direct .json file and takes its display from
  // its registry row.
  write_file(user / "globalStorage/tomoki1207.vscode-input-sequence/chat.json", "{}");
  // Under an editor keyed vscode, the global state.vscdb does not produce a composer target.
  write_file(user / "globalStorage/state.vscdb", "");
  write_file(user / "globalStorage/storage.json", "{}");

  std::vector<std::string> problems;
  auto targets = discover_targets({editor_at(user)}, problems);
  EXPECT_THAT(problems, IsEmpty());
  std::vector<std::string> seen;
  for (const auto& t : targets) seen.push_back(t.kind + " " + t.extension_id + " " + t.display);
  // Five targets: two workspace databases and three extension folders.
  ASSERT_EQ(targets.size(), 5u);
  // Workspace databases come first.
  EXPECT_EQ(targets[0].kind, "workspace-db");
  EXPECT_EQ(targets[1].kind, "workspace-db");
  EXPECT_THAT(seen, UnorderedElementsAre("workspace-db _workspace_db_ Workspace chat DB",
                                         "workspace-db _workspace_db_ Workspace chat DB",
                                         "global-ext github.copilot-chat GitHub Copilot Chat",
                                         "global-ext someone.agent someone.agent",
                                         "global-ext tomoki1207.vscode-input-sequence PearAI"));
  // Listing order inside workspaceStorage is not fixed, so the two hash folders are compared
  // unordered.
  EXPECT_THAT((std::vector<fs::path>{targets[0].path.filename(), targets[1].path.filename()}),
              UnorderedElementsAre("aaa", "ccc"));
  for (const auto& t : targets) {
    EXPECT_EQ(t.editor.name, "vscode");
    // Each path here is workspaceStorage/<hash> or globalStorage/<id>, two levels below the user
    // folder.
    EXPECT_EQ(t.path.parent_path().parent_path(), user);
  }
}

// Editors keep the order given. An editor whose user folder lacks both storage folders contributes
// no targets and no problem lines.
TEST(DiscoverTargets, EditorsInGivenOrderAndMissingStorage) {
  TempDir dir;
  write_file(dir / "Cursor/User/workspaceStorage/w1/state.vscdb", "");
  fs::create_directories(dir / "Code/User");  // neither storage folder
  fs::create_directories(dir / "Trae/User/globalStorage/saoudrizwan.claude-dev");
  std::vector<std::string> problems;
  auto targets = discover_targets({editor_at(dir / "Cursor/User", "cursor", "Cursor"), editor_at(dir / "Code/User"),
                                   editor_at(dir / "Trae/User", "trae", "Trae")},
                                  problems);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].editor.name, "cursor");
  EXPECT_EQ(targets[1].editor.name, "trae");
  // The trae editor still gets extension targets, and a dedicated folder qualifies with nothing
  // inside it.
  EXPECT_EQ(targets[1].display, "Cline");
  EXPECT_THAT(problems, IsEmpty());  // missing storage folders are no problem
  // An empty editor list gives an empty result.
  EXPECT_THAT(discover_targets({}, problems), IsEmpty());
}

// A storage folder that exists but cannot be listed (a link loop here, which
// stops root too) is reported; the editor's other folder is still read.
TEST(DiscoverTargets, UnlistableStorageIsAProblem) {
  TempDir dir;
  const fs::path user = dir / "Code/User";
  fs::create_directories(user);
  // The relative link points at its own name, so resolving it loops.
  fs::create_symlink("workspaceStorage", user / "workspaceStorage");
  fs::create_directories(user / "globalStorage/saoudrizwan.claude-dev");
  std::vector<std::string> problems;
  auto targets = discover_targets({editor_at(user)}, problems);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].display, "Cline");
  // The message is the editor display, the storage folder name, the path in parentheses, then the
  // system's error text.
  EXPECT_THAT(problems, ElementsAre("VS Code workspaceStorage (" + (user / "workspaceStorage").string() +
                                    "): Too many levels of symbolic links"));
}

// Three editors share identical trees. A chatSessions folder alone qualifies a workspace, and the
// empty-window folder is grouped under the copilot-chat display. The global state.vscdb becomes a
// composer target, displayed as the editor display plus the suffix, only under the cursor and
// windsurf keys.
TEST(DiscoverTargets, SessionFileWorkspacesEmptyWindowsAndComposerDatabases) {
  TempDir dir;
  for (const char* editor : {"Cursor", "Code", "Windsurf"}) {
    const fs::path user = dir / editor / "User";
    fs::create_directories(user / "workspaceStorage/files-only/chatSessions");  // no state.vscdb
    // A workspace folder holding only workspace.json is skipped.
    write_file(user / "workspaceStorage/neither/workspace.json", "{}");
    fs::create_directories(user / "globalStorage/emptyWindowChatSessions");  // a target even when empty
    write_file(user / "globalStorage/state.vscdb", "");
  }
  std::vector<std::string> problems;
  auto targets = discover_targets({editor_at(dir / "Cursor/User", "cursor", "Cursor"), editor_at(dir / "Code/User"),
                                   editor_at(dir / "Windsurf/User", "windsurf", "Windsurf")},
                                  problems);
  std::vector<std::string> seen;
  for (const auto& t : targets) {
    seen.push_back(t.editor.name + " " + t.kind + " " + t.extension_id + " " + t.display + " " +
                   t.path.filename().string());
  }
  // The composer database comes after the editor's extension folders; VS Code has none.
  EXPECT_THAT(seen,
              ElementsAre("cursor workspace-db _workspace_db_ Workspace chat DB files-only",
                          "cursor global-ext emptyWindowChatSessions GitHub Copilot Chat emptyWindowChatSessions",
                          "cursor global-db _composer_db_ Cursor composer DB globalStorage",
                          "vscode workspace-db _workspace_db_ Workspace chat DB files-only",
                          "vscode global-ext emptyWindowChatSessions GitHub Copilot Chat emptyWindowChatSessions",
                          "windsurf workspace-db _workspace_db_ Workspace chat DB files-only",
                          "windsurf global-ext emptyWindowChatSessions GitHub Copilot Chat emptyWindowChatSessions",
                          "windsurf global-db _composer_db_ Windsurf composer DB globalStorage"));
}

// Reduces each record to source/editor/session id, the identity that the scan tests compare in
// order.
std::vector<std::string> summary(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.source + "/" + s.editor + "/" + s.session_id);
  return out;
}

// The fixture points QUORVEL_SCRATCH_DIR at a fresh folder, which tests count afterwards to check
// that scanning left nothing there.
class ScanTargets : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  // Declared after scratch_parent because members initialize in declaration order and this one
  // reads that member's path.
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};

  // The folder name hash1 becomes the records' workspace hash, and the folder URI becomes their
  // workspace. The three keys let each reader's key and shape filters be told apart.
  ScanTarget workspace_target(const std::string& editor) {
    const fs::path ws = dir / editor / "workspaceStorage/hash1";
    write_file(ws / "workspace.json", R"({"folder": "file:///home/u/proj"})");
    write_state_db(ws / "state.vscdb",
                   {
                       {"interactive.sessions", R"([{"sessionId": "cp1", "requests": [{"message": "copilot q"}]}])"},
                       // Passes both key filters; each parser applies its own shape test.
                       {"workbench.panel.aichat.view.aichat.chatdata",
                        R"({"tabs": [{"id": "t1", "bubbles": [{"type": "user", "text": "aichat q"}],
                                      "requests": [{"message": "copilot in aichat"}]}]})"},
                       {"composer.composerData", R"({"allComposers": [{"composerId": "cm1", "conversation": [
                            {"type": 1, "text": "composer q"}]}]})"},
                   });
    // The editor's name and display are both the given key, so records carry that key as their
    // editor.
    return ScanTarget{editor_at(dir / editor, editor, editor), std::string(kWorkspaceDbId),
                      std::string(kWorkspaceDbDisplay), ws, std::string(kKindWorkspaceDb)};
  }

  // The editor is keyed vscode and the display comes from spec_for. The folder itself is not
  // created, so each test writes what it needs.
  ScanTarget extension_target(const std::string& ext_id) {
    return ScanTarget{editor_at(dir / "User"), ext_id, spec_for(ext_id).display, dir / "User/globalStorage" / ext_id,
                      std::string(kKindGlobalExt)};
  }
};

// Under vscode only the copilot-chat reader runs. It takes cp1 from its own key, then t1 from the
// requests inside the aichat tab, and ignores the composer row.
TEST_F(ScanTargets, WorkspaceDatabaseOfVsCodeIsReadByCopilotOnly) {
  auto target = workspace_target("vscode");
  auto sessions = scan_target(target);
  EXPECT_THAT(summary(sessions), ElementsAre("copilot-chat/vscode/cp1", "copilot-chat/vscode/t1"));
  EXPECT_THAT(source_keys_of(target), ElementsAre("copilot-chat"));
  for (const auto& s : sessions) {
    EXPECT_EQ(s.workspace, "/home/u/proj");
    EXPECT_EQ(s.workspace_hash, "hash1");
  }
}

// For cursor and windsurf the copilot-chat pass runs first, then the cursor pass. t1 appears in
// both, because each parser accepts the aichat row by its own shape test.
TEST_F(ScanTargets, CursorAndWindsurfDatabasesAreReadByBothCopilotFirst) {
  for (const std::string editor : {"cursor", "windsurf"}) {
    auto target = workspace_target(editor);
    auto sessions = scan_target(target);
    EXPECT_THAT(summary(sessions), ElementsAre("copilot-chat/" + editor + "/cp1", "copilot-chat/" + editor + "/t1",
                                               "cursor/" + editor + "/t1", "cursor/" + editor + "/cm1"));
    EXPECT_THAT(source_keys_of(target), ElementsAre("copilot-chat", "cursor"));
    // Exactly the records of two separate passes, in the same order.
    const fs::path db = target.path / "state.vscdb";
    auto separate = parse_copilot_chat_db(db, editor, "/home/u/proj", "hash1");
    for (auto& s : parse_cursor_db(db, editor, "/home/u/proj", "hash1")) separate.push_back(std::move(s));
    EXPECT_EQ(summary(separate), summary(sessions));
    ASSERT_EQ(separate.size(), sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
      ASSERT_EQ(separate[i].turns.size(), sessions[i].turns.size());
      for (size_t j = 0; j < sessions[i].turns.size(); ++j) {
        EXPECT_EQ(separate[i].turns[j].role, sessions[i].turns[j].role);
        EXPECT_EQ(separate[i].turns[j].content, sessions[i].turns[j].content);
      }
    }
  }
  // The combined two-reader scan still leaves no file in the scratch folder.
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

TEST_F(ScanTargets, DamagedCursorDatabaseFailsTheTarget) {
  auto target = workspace_target("cursor");
  std::vector<std::pair<std::string, std::string>> rows;
  // Three hundred rows with 1500-character texts make the database large enough that damaging its
  // tail hits pages the reader needs.
  for (int i = 0; i < 300; ++i) {
    rows.emplace_back("composer.composerData." + std::to_string(i),
                      R"({"composerId": "c", "conversation": [{"text": ")" + std::string(1500, 'x') + R"("}]})");
  }
  // The fixture's database is removed first so that write_state_db builds a file holding only
  // these rows.
  fs::remove(target.path / "state.vscdb");
  write_state_db(target.path / "state.vscdb", rows);
  quorvel::testing::damage_tail(target.path / "state.vscdb", 0.6);
  // Corruption surfaces as SqliteError from scan_target instead of an empty result, and no scratch
  // file is left behind even then.
  EXPECT_THROW(scan_target(target), SqliteError);
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

// A workspace folder with neither state.vscdb nor chatSessions yields no records and no error.
TEST_F(ScanTargets, MissingWorkspaceDatabaseGivesNothing) {
  auto target = workspace_target("cursor");
  fs::remove(target.path / "state.vscdb");
  EXPECT_THAT(scan_target(target), IsEmpty());
}

// Three registry rows share the tasks-folder layout, but each stamps its own source key. The task
// folder name becomes the session id.
TEST_F(ScanTargets, ClineFamilyReadsTheTasksFolderWithItsSourceKey) {
  const std::pair<const char*, const char*> rows[] = {
      {"saoudrizwan.claude-dev", "cline"}, {"rooveterinaryinc.roo-cline", "roo"}, {"kilocode.kilo-code", "kilocode"}};
  for (const auto& [ext, source] : rows) {
    auto target = extension_target(ext);
    write_file(target.path / "tasks/task-1/api_conversation_history.json", R"([{"role": "user", "content": "q"}])");
    EXPECT_THAT(summary(scan_target(target)), ElementsAre(std::string(source) + "/vscode/task-1")) << ext;
  }
  // An absent tasks folder gives nothing, but a file in its place raises filesystem_error.
  auto missing = extension_target("saoudrizwan.claude-dev");
  fs::remove_all(missing.path / "tasks");
  EXPECT_THAT(scan_target(missing), IsEmpty());
  write_file(missing.path / "tasks", "not a folder");
  EXPECT_THROW(scan_target(missing), fs::filesystem_error);
}

// Records from the sessions folder come first and the generic walk's records follow. Only the
// first position is fixed, because the walk may return more than the one record asserted.
TEST_F(ScanTargets, ContinueSessionsFirstThenTheGenericWalk) {
  auto target = extension_target("continue.continue");
  write_file(target.path / "sessions/s1.json",
             R"({"sessionId": "s1", "history": [{"message": {"role": "user", "content": "q"}}]})");
  write_file(target.path / "index/other.json", R"({"id": "g1", "messages": [{"role": "user", "content": "x"}]})");
  auto sessions = scan_target(target);
  ASSERT_GE(sessions.size(), 2u);
  EXPECT_EQ(summary(sessions).front(), "continue/vscode/s1");
  EXPECT_THAT(summary(sessions), ::testing::Contains("continue/vscode/g1"));
}

// The cody-ai row reads chat-history.json. The other three folders each yield the record from
// history/conv.json under their row's source key, with the fallback key for the unregistered id.
TEST_F(ScanTargets, CodyAndGenericExtensions) {
  auto cody = extension_target("sourcegraph.cody-ai");
  write_file(cody.path / "chat-history.json",
             R"({"u": {"c1": {"id": "c1", "interactions": [{"humanMessage": "q"}]}}})");
  EXPECT_THAT(summary(scan_target(cody)), ElementsAre("cody/vscode/c1"));

  const std::pair<const char*, const char*> generic[] = {{"github.copilot-chat", "copilot-chat"},
                                                         {"tomoki1207.vscode-input-sequence", "pearai"},
                                                         {"someone.agent", "someone.agent"}};
  for (const auto& [ext, source] : generic) {
    auto target = extension_target(ext);
    write_file(target.path / "history/conv.json", R"({"id": "g", "messages": [{"role": "user", "content": "x"}]})");
    EXPECT_THAT(summary(scan_target(target)), ElementsAre(std::string(source) + "/vscode/g")) << ext;
  }
}

// chatSessions records follow the database records and take the workspace and hash from the
// folder. Without the database they are the only records.
TEST_F(ScanTargets, WorkspaceTargetReadsTheDatabaseThenTheSessionFiles) {
  for (const std::string editor : {"vscode", "cursor"}) {
    auto target = workspace_target(editor);
    write_file(target.path / "chatSessions/file-1.json",
               R"({"sessionId": "file-1", "requests": [{"message": {"text": "from a file"}}]})");
    auto sessions = scan_target(target);
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(summary(sessions).back(), "copilot-chat/" + editor + "/file-1");
    EXPECT_EQ(sessions.back().workspace, "/home/u/proj");
    EXPECT_EQ(sessions.back().workspace_hash, "hash1");

    // Without the database, the session files alone.
    fs::remove(target.path / "state.vscdb");
    EXPECT_THAT(summary(scan_target(target)), ElementsAre("copilot-chat/" + editor + "/file-1"));
  }
}

// The empty-window .jsonl file becomes a record with neither workspace nor hash.
TEST_F(ScanTargets, EmptyWindowSessionsAndComposerDatabase) {
  const fs::path global = dir / "User/globalStorage";
  write_file(global / "emptyWindowChatSessions/ew.jsonl",
             R"({"kind":0,"v":{"sessionId":"ew","requests":[{"message":{"text":"no folder open"}}]}})");
  auto empty_window = extension_target(std::string(kEmptyWindowSessionsId));
  auto sessions = scan_target(empty_window);
  ASSERT_THAT(summary(sessions), ElementsAre("copilot-chat/vscode/ew"));
  EXPECT_FALSE(sessions[0].workspace);
  EXPECT_FALSE(sessions[0].workspace_hash);

  // A global database without composer rows: a target that gives nothing.
  write_state_db(global / "state.vscdb", {{"composerData:c", R"({"conversation": [{"text": "q"}]})"}});
  ScanTarget composer{editor_at(dir / "User", "cursor", "Cursor"), std::string(kComposerDbId), "Cursor composer DB",
                      global, std::string(kKindGlobalDb)};
  EXPECT_THAT(scan_target(composer), IsEmpty());
  // Reading the global database also leaves the scratch folder empty.
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

// home_targets reads HOME, so HOME is pointed at a temp folder. Without .continue/sessions nothing
// is found. One session file makes that folder a single target.
TEST(HomeTargets, ContinuesSessionsFolderIsATargetWhateverTheEditors) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  EXPECT_THAT(home_targets(), IsEmpty());
  write_file(home / ".continue/sessions/abc.json", R"({"history": [{"role": "user", "content": "q"}]})");
  const auto targets = home_targets();
  ASSERT_EQ(targets.size(), 1u);
  const ScanTarget& t = targets[0];
  EXPECT_EQ(t.display, "Continue");  // the group of an editor's Continue extension
  EXPECT_EQ(t.kind, kKindHomeFolder);
  EXPECT_EQ(t.editor.display, "Home folder");
  EXPECT_EQ(t.path, home / ".continue/sessions");
  EXPECT_THAT(source_keys_of(t), ElementsAre("continue"));
  // A home target's records carry the editor key global and the continue source key, and the file
  // name abc becomes the session id.
  EXPECT_THAT(summary(scan_target(t)), ElementsAre("continue/global/abc"));
}

}  // namespace
}  // namespace quorvel::sources
