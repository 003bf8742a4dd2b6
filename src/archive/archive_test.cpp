/*
 * Exercises Archive through its public calls against a real SQLite file in a temporary folder,
 * then inspects rows directly through connection() with plain SQL. Each ArchiveTest opens the
 * archive for a sync with a short lock wait and a clock the test controls; next_run moves that
 * clock an hour before begin_run, so stored times differ by whole hours and can be compared as
 * text. Sessions are read back through for_each_session and compared as brief strings. Further
 * tests cover schema migration and refusal, a sync killed mid-write, damage found later, file
 * modes, the one-sync lock and the default path rules.
 */
#include "archive/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "archive/schema.h"
#include "support/brief.h"
#include "support/test_support.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::brief;
using quorvel::testing::briefs;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Leaves timestamp and model absent unless given, which the brief strings show as "@-" and
// "model=-".
Turn turn(std::string role, std::string text, std::optional<std::string> time = std::nullopt,
          std::optional<std::string> model = std::nullopt) {
  Turn t;
  t.role = std::move(role);
  t.content = std::move(text);
  t.timestamp = std::move(time);
  t.model = std::move(model);
  return t;
}

// Every session gets editor "Code" and an origin under /store named after its id, so tests that
// compare descriptions start from known values.
Session session(std::string source, std::string id, std::vector<Turn> turns) {
  Session s;
  s.source = std::move(source);
  s.editor = "Code";
  s.session_id = std::move(id);
  s.origin = "/store/" + s.session_id + ".jsonl";
  s.turns = std::move(turns);
  return s;
}

// Returns the first column of each row as text, with "NULL" for SQL nulls; a query that fails to
// prepare is reported as a failure, and the loop then ends at once because stepping gives no row.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(st, 0);
    out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(st);
  return out;
}

// The texts of the turns the full-text index finds for a query.
std::vector<std::string> matching(sqlite3* db, const std::string& query) {
  // The query is pasted into the SQL unescaped, so it must hold no single quote; the join maps
  // each index rowid back to its turn, ordered by turn id.
  return column(db, "SELECT t.text FROM turns_fts JOIN turns t ON t.id = turns_fts.rowid WHERE turns_fts MATCH '" +
                        query + "' ORDER BY t.id");
}

class ArchiveTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Two folder levels that do not exist yet, so for_sync must make them (their modes are checked
  // in FilesArePrivateWhateverTheUmask).
  fs::path path = dir / "data/quorvel/archive.sqlite";
  // A fixed midnight in UTC; archives built by open() read time only through this value, never the
  // system clock.
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 31};

  Archive open() {
    SyncOptions options;
    // Keeps the lock test quick when a second open is meant to give up with ArchiveBusy.
    options.lock_wait = std::chrono::milliseconds(100);
    // Captures this, so the clock follows every later change to now; an Archive made here must not
    // outlive the fixture.
    options.clock = [this] { return now; };
    return Archive::for_sync(path, options);
  }

  // A run an hour after the last one.
  SyncRun next_run(Archive& a) {
    // Advancing first makes a test's first run start at 01:00:00Z and its second at 02:00:00Z,
    // which the gone and seen expectations rely on.
    now += std::chrono::hours(1);
    return a.begin_run();
  }

  std::vector<ArchivedSession> read_back(Archive& a, std::optional<std::string> source = std::nullopt) {
    std::vector<ArchivedSession> out;
    // for_each_session allows moving the session out, which saves copying its turns and images.
    a.for_each_session(source, [&](ArchivedSession& s) { out.push_back(std::move(s)); });
    return out;
  }
};

// One table row of StoringAgainKeepsEverything; its name also serves as the session id, so all
// cases share one archive without touching each other's rows.
struct StoreCase {
  const char* name;
  std::vector<std::vector<Turn>> versions;  // stored one after the other, each in a run of its own
  StoreOutcome outcome;                     // of the last store
  std::size_t added;
  // Brief strings of the turns read back after the last store; old_texts must match the revisions
  // in insertion order.
  std::vector<std::string> turns_after;
  std::vector<std::string> old_texts;  // kept in revisions
};

// The cases show that an absent timestamp or model never overwrites a stored one nor counts as a
// change ("text changed" keeps m1 while its time becomes t2), that giving fewer turns leaves the
// stored extra turns and is Unchanged, and that a role change alone still keeps the old text in
// revisions.
TEST_F(ArchiveTest, StoringAgainKeepsEverything) {
  const std::vector<StoreCase> cases = {
      {"new",
       {{turn("user", "hi"), turn("assistant", "hello", "t1", "m1")}},
       StoreOutcome::New,
       2,
       {"user @- model=- images=0: hi", "assistant @t1 model=m1 images=0: hello"},
       {}},
      {"same again",
       {{turn("user", "hi"), turn("assistant", "hello")}, {turn("user", "hi"), turn("assistant", "hello")}},
       StoreOutcome::Unchanged,
       0,
       {"user @- model=- images=0: hi", "assistant @- model=- images=0: hello"},
       {}},
      {"grown",
       {{turn("user", "hi")}, {turn("user", "hi"), turn("assistant", "hello")}},
       StoreOutcome::Grown,
       1,
       {"user @- model=- images=0: hi", "assistant @- model=- images=0: hello"},
       {}},
      {"text changed",
       {{turn("user", "hi"), turn("assistant", "draft", "t1", "m1")},
        {turn("user", "hi"), turn("assistant", "final", "t2")}},
       StoreOutcome::Changed,
       0,
       {"user @- model=- images=0: hi", "assistant @t2 model=m1 images=0: final"},
       {"draft"}},
      {"role changed",
       {{turn("user", "ran ls")}, {turn("tool", "ran ls")}},
       StoreOutcome::Changed,
       0,
       {"tool @- model=- images=0: ran ls"},
       {"ran ls"}},
      {"changed and grown",
       {{turn("user", "a")}, {turn("user", "b"), turn("assistant", "c")}},
       StoreOutcome::Changed,
       1,
       {"user @- model=- images=0: b", "assistant @- model=- images=0: c"},
       {"a"}},
      {"fewer turns given",
       {{turn("user", "a"), turn("assistant", "b"), turn("user", "c")}, {turn("user", "a")}},
       StoreOutcome::Unchanged,
       0,
       {"user @- model=- images=0: a", "assistant @- model=- images=0: b", "user @- model=- images=0: c"},
       {}},
      {"time and model no longer given",
       {{turn("assistant", "x", "t1", "m1")}, {turn("assistant", "x")}},
       StoreOutcome::Unchanged,
       0,
       {"assistant @t1 model=m1 images=0: x"},
       {}},
  };
  // One archive for every case; each version gets a run of its own, so the clock advances between
  // stores.
  Archive a = open();
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoreResult last;
    for (const auto& turns : c.versions) {
      SyncRun run = next_run(a);
      last = a.store(run, session("src", c.name, turns));
    }
    EXPECT_EQ(last.outcome, c.outcome);
    EXPECT_EQ(last.turns_added, c.added);
    auto back = read_back(a);
    auto it = std::find_if(back.begin(), back.end(), [&](const auto& s) { return s.session.session_id == c.name; });
    ASSERT_NE(it, back.end());
    EXPECT_EQ(briefs(it->session.turns), c.turns_after);
    // Revisions are reached through their turn and session, so only this case's old texts are
    // listed.
    EXPECT_EQ(column(a.connection(), std::string("SELECT r.old_text FROM revisions r JOIN turns t ON t.id = r.turn_id "
                                                 "JOIN sessions s ON s.id = t.session_id WHERE s.session_id = '") +
                                         c.name + "' ORDER BY r.id"),
              c.old_texts);
  }
}

TEST_F(ArchiveTest, FullTextIndexFollowsTheTurns) {
  Archive a = open();
  a.store(next_run(a), session("src", "s", {turn("user", "the zebra crossing"), turn("assistant", "Café noir")}));
  EXPECT_THAT(matching(a.connection(), "zebra"), ElementsAre("the zebra crossing"));
  EXPECT_THAT(matching(a.connection(), "cafe"), ElementsAre("Café noir"));  // diacritics folded
  // A prefix query, so the index must support trailing-star matches.
  EXPECT_THAT(matching(a.connection(), "zeb*"), ElementsAre("the zebra crossing"));

  // Rewriting the first turn must remove its old words from the index, not merely add the new
  // ones.
  a.store(next_run(a), session("src", "s", {turn("user", "the giraffe crossing"), turn("assistant", "Café noir")}));
  EXPECT_THAT(matching(a.connection(), "zebra"), ElementsAre());
  EXPECT_THAT(matching(a.connection(), "giraffe"), ElementsAre("the giraffe crossing"));
  EXPECT_THAT(column(a.connection(), "SELECT old_text FROM revisions"), ElementsAre("the zebra crossing"));
  EXPECT_THAT(column(a.connection(), "PRAGMA integrity_check"), ElementsAre("ok"));
  // An FTS5 'integrity-check' insert yields no rows; run after the rewrite, it compares the index
  // with the turns it indexes.
  EXPECT_THAT(column(a.connection(), "INSERT INTO turns_fts(turns_fts, rank) VALUES ('integrity-check', 1)"),
              ElementsAre());
}

TEST_F(ArchiveTest, DescriptionTakesTheNewestValuesAndKeepsAPresentTitle) {
  Archive a = open();
  Session s = session("src", "s", {turn("user", "hi")});
  s.title = "First title";
  s.created = "2026-01-01T00:00:00Z";
  s.workspace = "/old";
  a.store(next_run(a), s);

  // Dropping title and created must count as no change: absent values keep the stored ones.
  s.title.reset();
  s.created.reset();
  EXPECT_EQ(a.store(next_run(a), s).outcome, StoreOutcome::Unchanged);
  // A new workspace and origin are a real change, and the newest values replace the stored ones.
  s.workspace = "/new";
  s.origin = "/elsewhere/s.jsonl";
  EXPECT_EQ(a.store(next_run(a), s).outcome, StoreOutcome::Changed);

  auto back = read_back(a);
  ASSERT_EQ(back.size(), 1u);
  // hash=- because workspace_hash was never set; the title and created time are those of the first
  // store.
  EXPECT_EQ(brief(back[0].session),
            "src Code ws=/new hash=- id=s title=First title created=2026-01-01T00:00:00Z turns=1");
  EXPECT_EQ(back[0].session.origin, "/elsewhere/s.jsonl");
}

TEST_F(ArchiveTest, ContinuedTurnsFollowTheStoredOnes) {
  Archive a = open();
  a.store(next_run(a), session("src", "s", {turn("user", "one"), turn("assistant", "two")}));
  StoreOptions resumed;
  resumed.continues = true;
  // With continues set, the single turn is appended after the two stored ones rather than compared
  // with the first.
  StoreResult r = a.store(next_run(a), session("src", "s", {turn("user", "three")}), resumed);
  EXPECT_EQ(r.outcome, StoreOutcome::Grown);
  EXPECT_EQ(r.turns_added, 1u);
  EXPECT_THAT(briefs(read_back(a)[0].session.turns),
              ElementsAre("user @- model=- images=0: one", "assistant @- model=- images=0: two",
                          "user @- model=- images=0: three"));
}

TEST_F(ArchiveTest, TextComesBackExactlyAsStored) {
  // The explicit length keeps the bytes after the embedded NUL; with a byte that is not UTF-8 and
  // a CRLF, the text passes only if the archive stores bytes without re-encoding them.
  const std::string odd = std::string("nul\0inside, \xff not UTF-8, \r\n ends ", 33) + "\u2603";
  {
    // Closed at the end of this block, before the archive is reopened read-only.
    Archive sync = open();
    Session s = session("src", "exact", {turn("user", odd)});
    s.workspace_hash = "abc";
    sync.store(next_run(sync), s);
    // A second source, so that filtering by "src" can be seen to drop it.
    sync.store(next_run(sync), session("other", "x", {turn("user", "y")}));
  }
  Archive a = Archive::for_reading(path);
  auto back = read_back(a, std::string("src"));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].session.turns[0].content, odd);
  EXPECT_EQ(back[0].session.workspace_hash, "abc");
  EXPECT_EQ(read_back(a).size(), 2u);
}

TEST_F(ArchiveTest, SessionsMissingFromACompleteScanAreMarkedGoneAndKept) {
  Archive a = open();
  SyncRun first = next_run(a);
  a.store(first, session("claude", "kept", {turn("user", "a")}));
  a.store(first, session("claude", "deleted", {turn("user", "b")}));
  a.store(first, session("cursor", "unscanned", {turn("user", "c")}));
  // Empty state and offset 0: only the path matters here, tying the session stored through
  // store_file to this ledger file.
  LedgerEntry file{dir / "unchanged.jsonl", "claude", {}, 0, std::nullopt, 0};
  a.store_file(first, file, std::vector<Session>{session("claude", "in-unchanged-file", {turn("user", "d")})});
  a.finish_run(first);

  SyncRun second = next_run(a);
  a.store(second, session("claude", "kept", {turn("user", "a")}));
  // The session from the unchanged file counts as seen in the second run without being stored
  // again.
  a.mark_file_seen(second, file.path);
  const std::vector<std::string> scanned = {"claude"};
  // Only "deleted" is missing: "unscanned" belongs to a source not named as scanned, and
  // "in-unchanged-file" was just marked seen.
  EXPECT_EQ(a.mark_gone(second, scanned), 1u);
  EXPECT_EQ(a.mark_gone(second, scanned), 0u);  // already gone: its time stays

  std::map<std::string, std::string> gone;
  for (const ArchivedSession& s : read_back(a)) {
    gone[s.session.session_id] = s.gone_since.value_or("-") + " seen " + s.last_seen;
    EXPECT_EQ(s.session.turns.size(), 1u);
  }
  // gone_since is the second run's start; last_seen is the start of the latest run that saw the
  // session.
  EXPECT_EQ(gone, (std::map<std::string, std::string>{
                      {"kept", "- seen 2026-01-31T02:00:00Z"},
                      {"deleted", "2026-01-31T02:00:00Z seen 2026-01-31T01:00:00Z"},
                      {"unscanned", "- seen 2026-01-31T01:00:00Z"},
                      {"in-unchanged-file", "- seen 2026-01-31T02:00:00Z"},
                  }));

  // Back in its source: no longer gone.
  a.store(next_run(a), session("claude", "deleted", {turn("user", "b")}));
  // Index 1 is "deleted", since sessions come back in the order first archived and "kept" came
  // first.
  EXPECT_FALSE(read_back(a, std::string("claude"))[1].gone_since);
}

TEST_F(ArchiveTest, ImagesAreStoredOncePerContent) {
  Archive a = open();
  ImageAttachment png{"image/png", "iVBORw0KGgo=", std::nullopt, "a chart"};
  // The newline inside the base64 must not stop the two from sharing one stored copy.
  ImageAttachment wrapped{"image/png", "iVBO\nRw0KGgo=", std::nullopt, std::nullopt};  // same bytes
  ImageAttachment named{"image/jpeg", std::nullopt, "/home/u/shot.jpg", std::nullopt};
  ImageAttachment broken{"image/gif", "iVBO-Rw0KGgo=", std::nullopt, std::nullopt};  // OpenSSL would stop at "-"
  Turn first = turn("user", "look");
  first.images = {png, named};
  Turn second = turn("user", "again");
  second.images = {wrapped, broken};
  a.store(next_run(a), session("src", "one", {first}));
  a.store(next_run(a), session("src", "two", {second}));
  // Stored again with the image it already has and one more.
  Turn grown = first;
  grown.images.push_back(broken);
  // Adding an image to a stored turn is a change even though its text is the same.
  EXPECT_EQ(a.store(next_run(a), session("src", "one", {grown})).outcome, StoreOutcome::Changed);

  // One row of 8 bytes: the png and its wrapped copy share a row by content, and neither the
  // path-only image nor the broken data adds one, yet the broken text still comes back as given.
  EXPECT_THAT(column(a.connection(), "SELECT count(*) || ' ' || sum(length(bytes)) FROM images"), ElementsAre("1 8"));
  auto back = read_back(a);
  ASSERT_EQ(back.size(), 2u);
  const auto& one = back[0].session.turns[0].images;
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].data_b64, "iVBORw0KGgo=");
  EXPECT_EQ(one[0].alt, "a chart");
  EXPECT_EQ(one[1].source_path, "/home/u/shot.jpg");
  EXPECT_FALSE(one[1].data_b64);
  EXPECT_EQ(one[2].data_b64, "iVBO-Rw0KGgo=");
  EXPECT_EQ(back[1].session.turns[0].images[0].data_b64, "iVBORw0KGgo=");
}

TEST_F(ArchiveTest, AnUncommittedTransactionLeavesNothing) {
  Archive a = open();
  SyncRun run = next_run(a);
  {
    // Destroyed without commit(), so the store and the ledger record are rolled back together.
    Archive::Transaction tx(a);
    a.store(run, session("fresh-source", "s", {turn("user", "lost")}));
    a.record_file(run, {dir / "f.jsonl", "fresh-source", {}, 10, std::nullopt, 0});
  }
  EXPECT_TRUE(read_back(a).empty());
  EXPECT_FALSE(a.find_file(dir / "f.jsonl"));
  // The source made in the rolled-back transaction is made again.
  EXPECT_EQ(a.store(run, session("fresh-source", "s", {turn("user", "kept")})).outcome, StoreOutcome::New);
  EXPECT_EQ(read_back(a).size(), 1u);
}

TEST_F(ArchiveTest, LedgerEntriesRoundTrip) {
  Archive a = open();
  write_file(dir / "chat.jsonl", "{\"a\":1}\n");
  SyncRun run = next_run(a);
  // describe_file supplies the real file state; read_offset 8 is the full length of the eight
  // bytes just written, and change_signal is stored as an opaque string.
  LedgerEntry entry{dir / "chat.jsonl", "claude", *describe_file(dir / "chat.jsonl"), 8, "size=8 wal=0", 0};
  // An empty session list still records the ledger entry.
  a.store_file(run, entry, {});
  auto found = a.find_file(entry.path);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "claude");
  EXPECT_EQ(found->state.inode, entry.state.inode);
  EXPECT_EQ(found->state.mtime_ns, entry.state.mtime_ns);
  EXPECT_EQ(found->state.tail_sha256, entry.state.tail_sha256);
  EXPECT_EQ(found->read_offset, 8);
  EXPECT_EQ(found->change_signal, "size=8 wal=0");
  EXPECT_EQ(found->last_run, run.id);
  EXPECT_FALSE(a.find_file(dir / "other.jsonl"));
}

TEST_F(ArchiveTest, MigratesAnEmptyDatabaseAndRefusesANewerOne) {
  {
    Archive a = open();
    // A fresh file is brought to this build's schema version, with WAL journaling and foreign keys
    // on.
    EXPECT_THAT(column(a.connection(), "PRAGMA user_version"), ElementsAre(std::to_string(schema_version())));
    EXPECT_THAT(column(a.connection(), "PRAGMA journal_mode"), ElementsAre("wal"));
    EXPECT_THAT(column(a.connection(), "PRAGMA foreign_keys"), ElementsAre("1"));
    EXPECT_THAT(column(a.connection(), "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'revisions'"),
                ElementsAre("revisions"));
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A raw connection sets a schema version beyond what this build knows.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Snapshot to prove that refusing the newer archive writes nothing to it.
  const std::string before = read_file(path);
  try {
    open();
    FAIL() << "a newer archive was opened";
  } catch (const ArchiveTooNew& e) {
    EXPECT_THAT(e.what(), HasSubstr("newer Quorvel (schema 999; this one knows 1)"));
  }
  // The read-only open refuses it too.
  EXPECT_THROW(Archive::for_reading(path), ArchiveTooNew);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(ArchiveTest, RefusesWhatIsNotAnArchiveWithoutChangingIt) {
  // damaged says whether ArchiveDamaged is expected, rather than the plain ArchiveError given for
  // a sound database without this schema.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"garbage", [](const fs::path& p) { write_file(p, std::string(5000, '\x5a') + "not a database"); }, true},
      {"header then garbage",
       [](const fs::path& p) { write_file(p, std::string("SQLite format 3\0", 16) + std::string(4000, '\xa5')); },
       true},
      {"another program's database",
       [](const fs::path& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE notes (t TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so no earlier case's file or sidecars remain.
    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    c.make(path);
    const std::string before = read_file(path);
    try {
      open();
      FAIL() << "opened";
    } catch (const ArchiveDamaged& e) {
      EXPECT_TRUE(c.damaged) << e.what();
      EXPECT_THAT(e.what(), HasSubstr("left as it is"));
    } catch (const ArchiveError& e) {
      EXPECT_FALSE(c.damaged) << e.what();
      EXPECT_THAT(e.what(), HasSubstr("not a Quorvel archive"));
    }
    EXPECT_EQ(read_file(path), before);
    // No WAL or rollback journal may appear: the refusal must come before anything is written.
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-journal"));
    if (c.damaged) {
      // check agrees that the damaged files are unsound.
      EXPECT_NE(check(path), std::vector<std::string>{"ok"});
    }
  }
}

TEST_F(ArchiveTest, AKilledSyncLeavesWholeFilesAndASoundDatabase) {
  { open(); }  // the schema exists before the child races to write
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A child process writes so it can be killed outright, with no destructors or rollback running.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No gtest in the child: it writes until it is killed.
    try {
      Archive a = open();
      SyncRun run = a.begin_run();
      std::vector<Turn> turns;
      // Twenty turns of 2000 bytes, letters a to t, so every store_file is a sizeable write.
      for (int i = 0; i < 20; ++i) turns.push_back(turn("user", std::string(2000, static_cast<char>('a' + i % 26))));
      for (int n = 0;; ++n) {
        const std::string id = std::to_string(n);
        // Each session gets its own ledger path named after its number, so the parent can check
        // one file per stored session.
        LedgerEntry file{dir / (id + ".jsonl"), "src", {}, 0, std::nullopt, 0};
        a.store_file(run, file, std::vector<Session>{session("src", id, turns)});
        // Signals after the first store_file has returned, so the parent knows at least one
        // session is committed; the (void)! discards write's result.
        if (n == 0) (void)!::write(ready[1], "1", 1);
      }
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has stored something.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child stored nothing";
  ::close(ready[0]);
  ::usleep(200'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child exits with status 1 on any exception, so only a signal proves it was still writing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own";

  EXPECT_EQ(check(path), std::vector<std::string>{"ok"});
  Archive a = open();  // the killed sync's lock went with it
  std::size_t sessions = 0;
  a.for_each_session(std::nullopt, [&](ArchivedSession& s) {
    ++sessions;
    // Each session is whole: all 20 turns or none.
    EXPECT_EQ(s.session.turns.size(), 20u) << s.session.session_id;
    EXPECT_TRUE(a.find_file(dir / (s.session.session_id + ".jsonl"))) << s.session.session_id;
  });
  EXPECT_GT(sessions, 0u);
  // With one file per session found above, equal counts mean no ledger entry survives without its
  // session.
  EXPECT_THAT(column(a.connection(), "SELECT count(*) FROM files"), ElementsAre(std::to_string(sessions)));
}

TEST_F(ArchiveTest, DamageFoundDuringASyncStopsItAndLeavesTheFile) {
  {
    Archive a = open();
    SyncRun run = next_run(a);
    // Fifty sessions of 3000 bytes each push the file past the size asserted below.
    for (int i = 0; i < 50; ++i) {
      a.store(run, session("src", std::to_string(i), {turn("user", std::string(3000, 'w'))}));
    }
  }
  // Past the first page (the schema), so that the damage shows only when a
  // sync reads the tables.
  const auto size = fs::file_size(path);
  ASSERT_GT(size, 40'000u);
  std::string bytes = read_file(path);
  // Overwrites every byte from offset 8192 with the low byte of its index times 7, leaving the
  // start of the file intact so that opening still succeeds.
  for (size_t i = 8192; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(path, bytes);

  // The damage may surface in store or in the full read; either way it must be ArchiveDamaged.
  EXPECT_THROW(
      {
        Archive a = open();
        a.store(next_run(a), session("src", "49", {turn("user", "w")}));
        a.for_each_session(std::nullopt, [](ArchivedSession&) {});
      },
      ArchiveDamaged);
  // Nothing is written back: the file is byte for byte the damaged one.
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_NE(check(path), std::vector<std::string>{"ok"});
}

TEST_F(ArchiveTest, CheckPassesOnAHealthyArchive) {
  {
    Archive a = open();
    a.store(next_run(a), session("src", "s", {turn("user", "hi")}));
    EXPECT_EQ(check(path), std::vector<std::string>{"ok"});  // while a sync holds it, too
  }
  EXPECT_EQ(check(path), std::vector<std::string>{"ok"});
  // A missing file gives a single line rather than a throw.
  EXPECT_THAT(check(dir / "none.sqlite"), ElementsAre(HasSubstr("no archive at")));
}

TEST_F(ArchiveTest, FilesArePrivateWhateverTheUmask) {
  // With umask 0, files and folders would otherwise be created open to everyone, so the modes
  // below must be set explicitly.
  const mode_t old = ::umask(0);
  {
    Archive a = open();
    a.store(next_run(a), session("src", "s", {turn("user", "hi")}));
    // Both folder levels for_sync made, the database and its WAL and shared-memory sidecars, and
    // the lock file.
    for (const auto& [p, mode] : std::vector<std::pair<fs::path, unsigned>>{
             {path.parent_path(), 0700},
             {path.parent_path().parent_path(), 0700},
             {path, 0600},
             {fs::path(path.string() + "-wal"), 0600},
             {fs::path(path.string() + "-shm"), 0600},
             {lock_path(path), 0600},
         }) {
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      // Masking with 07777 keeps the permission bits along with setuid, setgid and sticky, so none
      // of those may be set either.
      EXPECT_EQ(st.st_mode & 07777, mode) << p;
    }
  }
  ::umask(old);
}

TEST_F(ArchiveTest, OneSyncAtATime) {
  // Held in an optional so the lock can be released partway through the test.
  std::optional<Archive> first(open());
  try {
    open();
    FAIL() << "a second sync got the lock";
  } catch (const ArchiveBusy& e) {
    EXPECT_THAT(e.what(), HasSubstr("another sync is running"));
  }
  // Readers need no lock.
  Archive reader = Archive::for_reading(path);
  // Destroying the first sync releases the lock for the next one.
  first.reset();
  EXPECT_NO_THROW(open());
}

TEST(DefaultArchivePath, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/quorvel/archive.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/quorvel/archive.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share/quorvel/archive.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share/quorvel/archive.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"QUORVEL_ARCHIVE", "/mine/a.db"}}, "/mine/a.db"},
  };
  for (const Case& c : cases) {
    // Keys missing from the case's map read as unset.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(default_archive_path(lookup), fs::path(c.want));
  }
}

}  // namespace
}  // namespace quorvel::archive
