#include "sources/editors/workspace_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "sources/editors/copilot_chat.h"
#include "sources/editors/copilot_sessions.h"
#include "sources/editors/targets.h"
#include "support/brief.h"
#include "support/state_db.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using quorvel::testing::write_state_db;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WorkspaceDb : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};
};

TEST_F(WorkspaceDb, RowsAskedForComeWithTheRecordsOfTheSamePass) {
  const fs::path db = dir / "h1/state.vscdb";
  write_state_db(db, {
                         {"interactive.sessions", R"([{"sessionId": "s1", "requests": [{"message": "q"}]}])"},
                         {"memento.settings", R"({"theme": "dark"})"},  // no parser reads it
                         {"Memento.Settings", R"({"theme": "light"})"},
                         {"chat.ChatSessionStore.index", R"({"version": 1, "entries": {}})"},
                     });
  std::vector<std::string> taken;
  const auto take = [&](std::string_view key) {
    return [&taken, key](json::Element value) {
      std::string line(key);
      line += " = ";
      json::append_one_line(line, value);
      taken.push_back(std::move(line));
    };
  };
  const WorkspaceDbRow rows[] = {{"memento.settings", take("memento.settings")},
                                 {kCopilotSessionIndexKey, take(kCopilotSessionIndexKey)},
                                 {"absent.key", take("absent.key")}};
  auto sessions = read_workspace_db(db, {kCopilotDbParser}, "vscode", std::nullopt, "h1", rows);
  // The records are those of a pass without rows; keys match exactly.
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_THAT(taken, ElementsAre(R"(memento.settings = {"theme": "dark"})",
                                 R"(chat.ChatSessionStore.index = {"version": 1, "entries": {}})"));
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);

  taken.clear();
  EXPECT_THAT(read_workspace_db(dir / "missing/state.vscdb", {kCopilotDbParser}, "vscode", std::nullopt, "m", rows),
              IsEmpty());
  EXPECT_THAT(taken, IsEmpty());
}

TEST_F(WorkspaceDb, SessionFilesTakeTheirTitlesFromTheWorkspaceIndex) {
  const fs::path ws = dir / "User/workspaceStorage/hash1";
  write_file(ws / "workspace.json", R"({"folder": "file:///home/u/proj"})");
  write_state_db(ws / "state.vscdb", {{"chat.ChatSessionStore.index", R"({"version": 1, "entries": {
      "f1": {"sessionId": "f1", "title": "Parser refactor", "lastMessageDate": 1700000090000,
             "isImported": false, "initialLocation": "panel", "isEmpty": false},
      "f2": {"sessionId": "f2", "title": "Indexed, yet renamed"}}})"}});
  write_file(ws / "chatSessions/f1.json",
             R"({"sessionId": "f1", "requesterUsername": "dev", "creationDate": 1700000000000,
                 "requests": [{"message": {"text": "split the parser"}, "timestamp": 1700000090000}]})");
  write_file(ws / "chatSessions/f2.json",
             R"({"sessionId": "f2", "customTitle": "Renamed", "requests": [{"message": {"text": "q"}}]})");
  write_file(ws / "chatSessions/f3.json", R"({"sessionId": "f3", "requesterUsername": "dev",
                                               "requests": [{"message": {"text": "q"}}]})");
  for (const std::string editor : {"vscode", "cursor"}) {
    ScanTarget target{EditorInstall{editor, editor, dir / "User", {}}, std::string(kWorkspaceDbId),
                      std::string(kWorkspaceDbDisplay), ws, std::string(kKindWorkspaceDb)};
    std::vector<std::string> briefs;
    for (const auto& s : scan_target(target)) briefs.push_back(brief(s));
    std::sort(briefs.begin(), briefs.end());
    EXPECT_THAT(
        briefs,
        ElementsAre("copilot-chat " + editor +
                        " ws=/home/u/proj hash=hash1 id=f1 title=Parser refactor "
                        "created=2023-11-14T22:13:20+00:00 turns=1",
                    "copilot-chat " + editor + " ws=/home/u/proj hash=hash1 id=f2 title=Renamed created=- turns=1",
                    "copilot-chat " + editor + " ws=/home/u/proj hash=hash1 id=f3 title=dev created=- turns=1"));
  }
}

}  // namespace
}  // namespace quorvel::sources
