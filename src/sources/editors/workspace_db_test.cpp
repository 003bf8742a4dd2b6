/*
 * Tests read_workspace_db against state.vscdb files written in temporary folders. One test checks
 * that taken rows arrive during the parsing pass. Another checks that workspace session files get
 * their titles from the database index when scanned through scan_target. A third checks that
 * hostile or damaged databases report a reason or throw rather than hang. The fixture points
 * QUORVEL_SCRATCH_DIR at a folder of its own, so each test can count the snapshots left behind.
 */
#include "sources/editors/workspace_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "model/read_report.h"
#include "security/scratch.h"
#include "sources/editors/copilot_chat.h"
#include "sources/editors/copilot_sessions.h"
#include "sources/editors/targets.h"
#include "sources/generic/generic.h"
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

// Members are built in declaration order, so scratch_parent exists before the environment variable
// names its path.
class WorkspaceDb : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};
};

TEST_F(WorkspaceDb, RowsAskedForComeWithTheRecordsOfTheSamePass) {
  const fs::path db = dir / "h1/state.vscdb";
  // Both casings of the settings key are stored to show that takers match exactly: only the
  // lower-case row is expected in taken.
  write_state_db(db, {
                         {"interactive.sessions", R"([{"sessionId": "s1", "requests": [{"message": "q"}]}])"},
                         {"memento.settings", R"({"theme": "dark"})"},  // no parser reads it
                         {"Memento.Settings", R"({"theme": "light"})"},
                         {"chat.ChatSessionStore.index", R"({"version": 1, "entries": {}})"},
                     });
  std::vector<std::string> taken;
  // Each taker records "key = value" on one line, so the expectation shows both which rows arrived
  // and what they held.
  const auto take = [&](std::string_view key) {
    return [&taken, key](json::Element value) {
      std::string line(key);
      line += " = ";
      json::append_one_line(line, value);
      taken.push_back(std::move(line));
    };
  };
  // absent.key is not in the table, so its taker is never called and adds no line.
  const WorkspaceDbRow rows[] = {{"memento.settings", take("memento.settings")},
                                 {kCopilotSessionIndexKey, take(kCopilotSessionIndexKey)},
                                 {"absent.key", take("absent.key")}};
  auto sessions = read_workspace_db(db, {kCopilotDbParser}, "vscode", std::nullopt, "h1", rows);
  // The records are those of a pass without rows; keys match exactly.
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_THAT(taken, ElementsAre(R"(memento.settings = {"theme": "dark"})",
                                 R"(chat.ChatSessionStore.index = {"version": 1, "entries": {}})"));
  // An empty scratch parent shows that the snapshot was removed once the read ended.
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);

  taken.clear();
  // A missing database gives no records, and its takers are not called because the read stops
  // before any row.
  EXPECT_THAT(read_workspace_db(dir / "missing/state.vscdb", {kCopilotDbParser}, "vscode", std::nullopt, "m", rows),
              IsEmpty());
  EXPECT_THAT(taken, IsEmpty());
}

TEST_F(WorkspaceDb, SessionFilesTakeTheirTitlesFromTheWorkspaceIndex) {
  const fs::path ws = dir / "User/workspaceStorage/hash1";
  // workspace.json supplies the folder that shows as ws= in each brief.
  write_file(ws / "workspace.json", R"({"folder": "file:///home/u/proj"})");
  // The index names f1 and f2 but not f3; f2's index title loses to the customTitle in its own
  // session file.
  write_state_db(ws / "state.vscdb", {{"chat.ChatSessionStore.index", R"({"version": 1, "entries": {
      "f1": {"sessionId": "f1", "title": "Parser refactor", "lastMessageDate": 1700000090000,
             "isImported": false, "initialLocation": "panel", "isEmpty": false},
      "f2": {"sessionId": "f2", "title": "Indexed, yet renamed"}}})"}});
  write_file(ws / "chatSessions/f1.json",
             R"({"sessionId": "f1", "requesterUsername": "dev", "creationDate": 1700000000000,
                 "requests": [{"message": {"text": "split the parser"}, "timestamp": 1700000090000}]})");
  write_file(ws / "chatSessions/f2.json",
             R"({"sessionId": "f2", "customTitle": "Renamed", "requests": [{"message": {"text": "q"}}]})");
  // f3 is in no index and has no title, so its brief shows its requesterUsername as the title.
  write_file(ws / "chatSessions/f3.json", R"({"sessionId": "f3", "requesterUsername": "dev",
                                               "requests": [{"message": {"text": "q"}}]})");
  // The same files are scanned as both editors; only the editor name in each brief changes.
  for (const std::string editor : {"vscode", "cursor"}) {
    ScanTarget target{EditorInstall{editor, editor, dir / "User", {}}, std::string(kWorkspaceDbId),
                      std::string(kWorkspaceDbDisplay), ws, std::string(kKindWorkspaceDb)};
    std::vector<std::string> briefs;
    for (const auto& s : scan_target(target)) briefs.push_back(brief(s));
    // Sorted so the check does not depend on the order in which the session files are found.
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

// Hostile or broken databases never hold the run: a view under ItemTable's
// name is not queried, and a statement that runs past its budget is stopped;
// both say why.
TEST_F(WorkspaceDb, HostileDatabasesSayWhyAndNeverHang) {
  const fs::path db = dir / "h1/state.vscdb";
  const auto add_sql = [&](const char* sql) {
    fs::create_directories(db.parent_path());
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(conn, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(conn);
  };
  std::vector<std::pair<std::string, std::string>> many;
  // 2000 rows of about 2000 bytes each give enough work that a 1 ms statement budget runs out
  // partway through the read.
  for (int i = 0; i < 2000; ++i) {
    many.emplace_back("interactive.sessions." + std::to_string(i),
                      R"({"requests": [{"message": ")" + std::string(2000, 'q') + R"("}]})");
  }
  // Each case builds a broken database and names the reason expected in the loss report.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"recursive view",
       [&] {
         // A view whose recursion never ends: not_a_table refuses it before any query runs, so the
         // read cannot hang on it.
         add_sql(
             "CREATE VIEW ItemTable AS WITH RECURSIVE r(key, value) AS"
             " (SELECT 'interactive.a', 'b' UNION ALL SELECT key, value FROM r) SELECT * FROM r");
       },
       "ItemTable is not a table"},
      {"not a database", [&] { write_file(db, "not a database, only text that is long enough to look like one"); },
       "no snapshot: file is not a database"},
  };
  for (const auto& c : cases) {
    // Removed first so that each case starts with no file.
    fs::remove(db);
    c.make();
    ReadReport report;
    {
      // The scope sends the losses of this one read to report.
      ReadReport::Scope scope(report);
      read_workspace_db(db, {kCopilotDbParser}, "vscode", std::nullopt, "h1");
    }
    ASSERT_EQ(report.by_source().size(), 1u) << c.name;
    const auto& [source, losses] = report.by_source().front();
    // The loss is filed under copilot-chat, the source of the last and only parser.
    EXPECT_EQ(source, "copilot-chat") << c.name;
    EXPECT_THAT(losses.unreadable, ElementsAre(std::pair{db.string(), c.why})) << c.name;
  }

  // A read stopped by the budget fails the database with that reason.
  fs::remove(db);
  write_state_db(db, many);
  // With a 1 ms budget the many-row read is stopped, and read_workspace_db rethrows the error in
  // snapshot.explain's wording.
  security::detail::set_statement_budget(std::chrono::milliseconds(1));
  try {
    read_workspace_db(db, {kCopilotDbParser}, "vscode", std::nullopt, "h1");
    ADD_FAILURE() << "no failure";
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "a query ran longer than 1 ms and was stopped");
  }
  // Set back to zero before the scratch check, so the tight budget does not carry into later
  // tests.
  security::detail::set_statement_budget(std::chrono::milliseconds(0));
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

}  // namespace
}  // namespace quorvel::sources
