/*
 * Tests reading composer conversations from a global state.vscdb. They cover header order of
 * bubble rows, inline conversations, ids taken from rows or keys, rows that are not JSON,
 * databases without a usable cursorDiskKV, use of the key index, and damaged files. Each also
 * checks that no snapshot is left in the scratch directory. The second fixture builds a Cursor
 * user directory whose workspace names composers. It scans every discovered target within one
 * ReadReport, as the export does. It then checks which composers the loss report counts as not
 * read and which namings it keeps.
 */
#include "sources/editors/cursor_composer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "model/read_report.h"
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

constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";

// A global state.vscdb: cursorDiskKV with the editor's schema (and an
// ItemTable beside it), rows inserted in the given order.
void write_global_db(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& rows) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The UNIQUE key gives the automatic index the range query relies on. ON CONFLICT REPLACE makes
  // a later row with the same key replace an earlier one.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
                         "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Groups all inserts into one transaction; the 300-row tests write through here.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO cursorDiskKV (key, value) VALUES (?, ?)", -1, &st, nullptr), SQLITE_OK);
  for (const auto& [key, value] : rows) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // Values are bound as blobs, so the reader must accept SQLITE_BLOB values as well as text.
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    // Reset lets the one prepared statement insert the next row, whose bindings replace these.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// `text` and `extra` are pasted in unescaped, so `text` must hold no quote or backslash and
// `extra` must start with a comma. For example, bubble(1, "q", 5) gives a row with "type": 1,
// "text": "q" and "createdAt": 5.
std::string bubble(int type, const std::string& text, long long created, const std::string& extra = "") {
  return R"({"_v": 3, "type": )" + std::to_string(type) + R"(, "text": ")" + text + R"(", "createdAt": )" +
         std::to_string(created) + R"(, "richText": "{\"root\":{}}", "toolResults": [])" + extra + "}";
}

// Renders each turn as "role: content"; an image-only user turn reads "user: ".
std::vector<std::string> turns_of(const Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.turns) out.push_back(t.role + ": " + t.content);
  return out;
}

class ComposerDb : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  // Points snapshots at a directory of the test's own, so the tests can check it is empty
  // afterwards.
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};
  // Spelled as `composer_db_path` spells the global database under a user directory.
  fs::path db = dir / "globalStorage/state.vscdb";
};

// Headers name b-3, b-1, b-missing, b-2 and b-3 again. The missing id is skipped and the repeated
// b-3 is dropped by its used flag. The unnamed b-4 comes after the named ones, and b-5 yields no
// turn. c-10's bubble lies outside the range "bubbleId:c-1:" to "bubbleId:c-1;".
TEST_F(ComposerDb, MessagesInHeaderOrderWithImagesAndRoles) {
  write_global_db(db,
                  {
                      // Bubble ids sort b-1 < b-2 < b-3 < b-4; the headers put them in another order.
                      {"composerData:c-1", R"({"_v": 3, "composerId": "c-1", "name": "Fix the login form",
                 "createdAt": 1735689600000, "conversation": [],
                 "fullConversationHeadersOnly": [{"bubbleId": "b-3", "type": 1}, {"bubbleId": "b-1", "type": 2},
                                                 {"bubbleId": "b-missing", "type": 2}, {"bubbleId": "b-2", "type": 1},
                                                 {"bubbleId": "b-3", "type": 1}]})"},
                      {"bubbleId:c-1:b-1", bubble(2, "It reads the wrong field.", 1735689602000)},
                      {"bubbleId:c-1:b-2",
                       bubble(1, "", 1735689603000, R"(, "context": {"selectedImages": [{"path": "/tmp/shot.png"}]})")},
                      {"bubbleId:c-1:b-3", bubble(1, "Why does login fail?", 1735689601000)},
                      // Not named by the headers: kept, after them.
                      {"bubbleId:c-1:b-4",
                       bubble(2, "Stray answer", 1735689604000,
                              R"(, "attachments": [{"data": "data:image/png;base64,)" + std::string(kPng) + R"("}])")},
                      // A tool call without text gives no turn.
                      {"bubbleId:c-1:b-5", bubble(2, "", 1735689605000)},
                      // Another composer whose id starts with this one's.
                      {"bubbleId:c-10:b-1", bubble(1, "other composer", 1)},
                      {"agentKv:blob:abc", R"({"large": "agent state"})"},
                  });
  // The editor label is passed through unchanged into the record.
  auto sessions = parse_cursor_composer_db(db, "windsurf");
  ASSERT_EQ(sessions.size(), 1u);
  const Session& s = sessions[0];
  // Global records have no workspace or hash; the title comes from "name", and b-5 adds nothing to
  // the four turns.
  EXPECT_EQ(brief(s),
            "cursor windsurf ws=- hash=- id=c-1 title=Fix the login form created=2025-01-01T00:00:00+00:00 turns=4");
  // b-2 has no text, but its context image keeps it as a turn with empty content.
  EXPECT_THAT(turns_of(s), ElementsAre("user: Why does login fail?", "assistant: It reads the wrong field.",
                                       "user: ", "assistant: Stray answer"));
  EXPECT_EQ(s.turns[0].timestamp, "2025-01-01T00:00:01+00:00");
  EXPECT_FALSE(s.turns[0].model);
  ASSERT_EQ(s.turns[2].images.size(), 1u);
  // Found under "context", which bubble rows are read with.
  EXPECT_EQ(s.turns[2].images[0].source_path, "/tmp/shot.png");
  // The attachment's data URL declares image/png, and that is the MIME type the turn records.
  ASSERT_EQ(s.turns[3].images.size(), 1u);
  EXPECT_EQ(s.turns[3].images[0].mime, "image/png");
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

// Keys sort "composerData:" < "bad" < "list" < "no-id" < "old". "composerDataX:zz" sorts above the
// bound "composerData;" and "ComposerData:yy" sorts below "composerData:", so both fall outside
// the range.
TEST_F(ComposerDb, InlineConversationsIdsAndRowsPassedOver) {
  write_global_db(db, {
                          // Older row: messages inline, no headers.
                          {"composerData:old", R"({"composerId": "old", "title": "Old style", "createdAt": 1700000000,
                             "conversation": [{"type": 1, "text": "q"}, {"type": 2, "text": "a"},
                                              {"role": "system", "text": "s"}]})"},
                          // Id from the key when the row names none; no turns still makes a record.
                          {"composerData:no-id", R"({"name": "Empty"})"},
                          {"composerData:bad", "{not json"},
                          {"bubbleId:old:zz", "{not json either"},
                          {"composerData:list", "[1, 2]"},
                          {"composerData:", R"({"composerId": 42, "conversation": [{"text": "numeric id"}]})"},
                          // Outside the range: other prefixes and a key that only looks similar.
                          {"composerDataX:zz", R"({"composerId": "zz", "conversation": [{"text": "x"}]})"},
                          {"ComposerData:yy", R"({"composerId": "yy", "conversation": [{"text": "x"}]})"},
                      });
  ReadReport report;
  std::vector<Session> sessions;
  {
    // Reports made while the scope lives are gathered into `report`.
    ReadReport::Scope scope(report);
    sessions = parse_cursor_composer_db(db, "cursor");
  }
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.session_id);
  // Key order of the composerData rows.
  EXPECT_THAT(ids, ElementsAre("42", "no-id", "old"));
  // Rows that are no JSON at all are lost conversations or messages; a
  // value of another shape is passed over.
  EXPECT_THAT(report.warnings(), ElementsAre("cursor: 2 rows not JSON"));
  EXPECT_THAT(turns_of(sessions[0]), ElementsAre("user: numeric id"));
  // With neither headers nor an inline conversation, the record still exists, with no turns.
  EXPECT_THAT(sessions[1].turns, IsEmpty());
  EXPECT_EQ(sessions[1].title, "Empty");
  // old's only bubble row is not JSON, so no bubble turns exist and the inline list is used;
  // "system" is kept as the role.
  EXPECT_THAT(turns_of(sessions[2]), ElementsAre("user: q", "assistant: a", "system: s"));
  EXPECT_EQ(sessions[2].title, "Old style");
  // This createdAt counts seconds, unlike the milliseconds of the other rows, and still converts.
  EXPECT_EQ(sessions[2].created, "2023-11-14T22:13:20+00:00");
}

TEST_F(ComposerDb, DatabasesWithoutComposersGiveNothing) {
  // A missing file is not reported as unreadable when `failure()` is empty.
  EXPECT_THAT(parse_cursor_composer_db(db, "cursor"), IsEmpty());  // missing file
  // The composer row sits in ItemTable only, so there is no cursorDiskKV table to read.
  quorvel::testing::write_state_db(db, {{"composerData:c", R"({"conversation": [{"text": "in ItemTable"}]})"}});
  EXPECT_THAT(parse_cursor_composer_db(db, "cursor"), IsEmpty());  // no cursorDiskKV table
  fs::remove(db);
  // Text padded past the length a SQLite header needs, yet it is no database.
  quorvel::testing::write_file(db, "not a database at all, just some text that is long enough");
  EXPECT_THAT(parse_cursor_composer_db(db, "cursor"), IsEmpty());
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

// The bounds are those `start("bubbleId:c", ':')` would bind. Column 3 of EXPLAIN QUERY PLAN holds
// the plan's detail text.
TEST_F(ComposerDb, RangeQueriesUseTheKeyIndex) {
  write_global_db(db, {{"composerData:c", "{}"}});
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string sql = "EXPLAIN QUERY PLAN " + std::string(kCursorKvRangeSql);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, "bubbleId:c:", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "bubbleId:c;", -1, SQLITE_STATIC);
  std::string plan;
  while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
  sqlite3_finalize(st);
  sqlite3_close(conn);
  EXPECT_THAT(
      plan, ::testing::HasSubstr("SEARCH cursorDiskKV USING INDEX sqlite_autoindex_cursorDiskKV_1 (key>? AND key<?)"));
}

TEST_F(ComposerDb, DamagedDatabaseFailsAfterWipingTheSnapshot) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::string headers;
  // 300 bubbles of 1500 bytes each spread the rows over many pages, so damaging the file's tail
  // hits rows the query must reach.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "b-" + std::to_string(1000 + i);
    headers += (i ? "," : "") + std::string(R"({"bubbleId": ")") + id + R"("})";
    rows.emplace_back("bubbleId:c:" + id, bubble(1 + i % 2, std::string(1500, 'x'), 1700000000000));
  }
  // Put first so the composer row is written before its bubbles.
  rows.insert(rows.begin(), {"composerData:c", R"({"fullConversationHeadersOnly": [)" + headers + "]}"});
  write_global_db(db, rows);
  quorvel::testing::damage_tail(db, 0.5);
  // The error escapes, yet the snapshot directory is emptied all the same.
  EXPECT_THROW(parse_cursor_composer_db(db, "cursor"), SqliteError);
  EXPECT_EQ(quorvel::testing::count_files(scratch_parent.path()), 0u);
}

// A Cursor workspace whose composer list names composers kept in the global
// database (c-far, c-gone), one held inline (c-here) and one without an id,
// read as the export reads it: every discovered target of the editor, in
// order, within one loss report.
class ComposersNamedByWorkspaces : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir scratch_parent;
  ScopedEnv scratch{"QUORVEL_SCRATCH_DIR", scratch_parent.path().string()};
  fs::path user = dir / "Cursor/User";
  fs::path global_db = user / "globalStorage/state.vscdb";

  // One workspace ws1 whose composer list names c-far, c-gone, an inline c-here with a message,
  // and an entry without an id, which `named_composers` skips.
  void SetUp() override {
    const fs::path ws = user / "workspaceStorage/ws1";
    write_file(ws / "workspace.json", R"({"folder": "file:///home/u/proj"})");
    write_state_db(ws / "state.vscdb", {{"composer.composerData", R"({"allComposers": [
        {"type": "head", "composerId": "c-far", "name": "Far away", "createdAt": 1735689600000, "unifiedMode": "agent"},
        {"type": "head", "composerId": "c-gone", "name": "Gone", "createdAt": 1735689600000},
        {"composerId": "c-here", "name": "Inline", "conversation": [{"type": 1, "text": "kept here"}]},
        {"name": "no id"}], "selectedComposerIds": ["c-far"]})"}});
  }

  // SqliteError is swallowed per target so the remaining targets are still scanned and the report
  // can be checked.
  std::vector<Session> scan_all(ReadReport& report) {
    ReadReport::Scope scope(report);
    std::vector<std::string> problems;
    std::vector<Session> out;
    for (const auto& target : discover_targets({EditorInstall{"cursor", "Cursor", user, {}}}, problems)) {
      try {
        for (auto& s : scan_target(target)) out.push_back(std::move(s));
      } catch (const SqliteError&) {
        // The export flow tells this as a warning of its own.
      }
    }
    return out;
  }
};

TEST_F(ComposersNamedByWorkspaces, GlobalDatabaseMissingUnreadableOrRead) {
  // The two are c-far and c-gone: c-here yields a workspace session with turns, and the entry
  // without an id is never named.
  const std::string not_read =
      "cursor: 2 composers named by workspaces could not be read (expected in " + global_db.string() + ")";
  const std::string unreadable = "cursor: 1 file could not be read";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> warnings;
  } cases[] = {
      {"missing", [] {}, {not_read}},
      {"read",
       [&] {
         write_global_db(global_db, {{"composerData:c-far", R"({"composerId": "c-far", "name": "Far away",
                                        "fullConversationHeadersOnly": [{"bubbleId": "b1", "type": 1}]})"},
                                     {"bubbleId:c-far:b1", bubble(1, "kept far away", 1735689601000)}});
       },
       {}},
      {"without cursorDiskKV",
       [&] {
         write_state_db(global_db, {{"composerData:c-far", "{}"}});
       },
       {not_read}},
      {"not a database",
       [&] { write_file(global_db, "not a database at all, just some text long enough"); },
       {unreadable, not_read}},
      {"cursorDiskKV a view",
       [&] {
         write_state_db(global_db, {});
         sqlite3* conn = nullptr;
         sqlite3_open(global_db.c_str(), &conn);
         sqlite3_exec(conn,
                      "CREATE VIEW cursorDiskKV AS WITH RECURSIVE r(key, value) AS"
                      " (SELECT 'composerData:a', '{}' UNION ALL SELECT key, value FROM r) SELECT * FROM r",
                      nullptr, nullptr, nullptr);
         sqlite3_close(conn);
       },
       {unreadable, not_read}},
      {"damaged",
       [&] {
         std::vector<std::pair<std::string, std::string>> rows;
         for (int i = 0; i < 300; ++i) {
           rows.emplace_back("composerData:c-" + std::to_string(1000 + i),
                             R"({"conversation": [{"text": ")" + std::string(1500, 'x') + R"("}]})");
         }
         write_global_db(global_db, rows);
         quorvel::testing::damage_tail(global_db, 0.5);
       },
       {not_read}},
  };
  for (const auto& c : cases) {
    // Each case starts without a global file, which the "missing" case leaves as is.
    fs::remove(global_db);
    c.make();
    ReadReport report;
    scan_all(report);
    EXPECT_EQ(report.warnings(), c.warnings) << c.name;
    // Whatever became of the database, the workspace named what it named.
    const ReadReport::Naming* naming = report.naming(composer_db_path(user), "c-far");
    ASSERT_NE(naming, nullptr) << c.name;
    EXPECT_EQ(naming->workspace, "/home/u/proj");
    EXPECT_EQ(naming->workspace_hash, "ws1");
    // c-here's conversation was found in the workspace, so no naming is kept for it.
    EXPECT_EQ(report.naming(composer_db_path(user), "c-here"), nullptr) << c.name;
  }
}

TEST_F(ComposersNamedByWorkspaces, GlobalRecordsCarryTheIdTheWorkspaceNames) {
  // The row has no composerId, so the record takes "c-far" from its key, the id the workspace
  // names.
  write_global_db(global_db, {{"composerData:c-far", R"({"name": "Far away", "createdAt": 1735689600000,
                                 "conversation": [{"type": 1, "text": "kept far away"}]})"}});
  ReadReport report;
  auto sessions = scan_all(report);
  std::vector<std::string> briefs;
  for (const auto& s : sessions) briefs.push_back(brief(s));
  // The workspace target is scanned before the global one; only the workspace record carries ws
  // and hash.
  EXPECT_THAT(
      briefs,
      ElementsAre("cursor cursor ws=/home/u/proj hash=ws1 id=c-here title=Inline created=- turns=1",
                  "cursor cursor ws=- hash=- id=c-far title=Far away created=2025-01-01T00:00:00+00:00 turns=1"));
  // The naming is found under the global record's own id, so the two are matched and no warning is
  // left.
  EXPECT_NE(report.naming(composer_db_path(user), sessions[1].session_id), nullptr);
  EXPECT_THAT(report.warnings(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::sources
