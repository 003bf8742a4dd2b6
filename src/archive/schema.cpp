/*
 * Holds the archive's first schema as one commented SQL text and serves it as migration 1, with
 * the full-text index options from kTurnTextIndex spliced in at the @TURN_TEXT_INDEX@ slot. The
 * migration list is built once, on first use, and lasts for the life of the program, so the span
 * from migrations() and the string from schema_sql() never dangle. schema_version() reads the last
 * migration's number and schema_sql() the first one's text. Both rely on the list staying ordered
 * oldest first and never empty.
 */
#include "archive/schema.h"

#include <string>
#include <vector>

namespace quorvel::archive {
namespace {

// Read by people and by programs that query the archive: a column's name
// and meaning are fixed on purpose once released; a change is a migration.
constexpr std::string_view kSchemaV1 = R"sql(
-- The Quorvel archive: every chat session Quorvel has read, kept for good.
-- One SQLite database (WAL journal, foreign keys on); PRAGMA user_version
-- is the schema version. Nothing here is ever deleted or shortened: a turn
-- whose text changes keeps its earlier text in revisions, a session whose
-- source lost turns keeps them, and a session whose store is gone stays,
-- marked by gone_since. All times are ISO 8601 text: the stores' own
-- timestamps exactly as they gave them, and the archive's own times (runs,
-- last_seen, gone_since) in UTC ("2026-01-31T12:00:00Z").

-- One row per `quorvel sync`.
CREATE TABLE sync_runs (
  id       INTEGER PRIMARY KEY,
  started  TEXT NOT NULL,
  finished TEXT            -- NULL: still running, or killed
);

-- The places sessions come from, by the name records carry
-- ("claude-code", "copilot", ...).
CREATE TABLE sources (
  id           INTEGER PRIMARY KEY,
  name         TEXT NOT NULL UNIQUE,
  last_scanned INTEGER REFERENCES sync_runs(id)  -- last run that read all of it
);

-- The files read, as they were when last read, so that a later sync can
-- skip a file that did not change and read only the new end of one that
-- grew. A file is unchanged when device, inode, size and mtime_ns are the
-- same; it only grew when device and inode are the same, it is bigger, and
-- the block that used to end it (its last tail_size bytes, at most 64 KiB,
-- ending at the old size) still hashes to tail_sha256.
CREATE TABLE files (
  id            INTEGER PRIMARY KEY,
  path          TEXT NOT NULL UNIQUE,
  source_id     INTEGER NOT NULL REFERENCES sources(id),
  device        INTEGER NOT NULL,
  inode         INTEGER NOT NULL,
  size          INTEGER NOT NULL,
  mtime_ns      INTEGER NOT NULL,
  tail_size     INTEGER NOT NULL,
  tail_sha256   TEXT NOT NULL,     -- lower-case hex
  read_offset   INTEGER NOT NULL,  -- bytes read so far (a reader resumes here)
  change_signal TEXT,              -- databases: what the reader compares (sizes, data_version)
  last_run      INTEGER NOT NULL REFERENCES sync_runs(id)
);

-- One conversation, known by (source, session_id): the same id read again
-- from its source is the same session, whatever file it came from. The
-- descriptive fields hold the newest values read; title and created keep
-- the last value that was present.
CREATE TABLE sessions (
  id             INTEGER PRIMARY KEY,
  source_id      INTEGER NOT NULL REFERENCES sources(id),
  session_id     TEXT NOT NULL,
  editor         TEXT NOT NULL,
  workspace      TEXT,
  workspace_hash TEXT,
  title          TEXT,
  created        TEXT,
  origin         TEXT NOT NULL,   -- where it was last read (file, database and key)
  file_id        INTEGER REFERENCES files(id),  -- the ledger file it was last read from
  first_seen     TEXT NOT NULL,
  last_seen      TEXT NOT NULL,   -- start of the last run that read it
  last_run       INTEGER NOT NULL REFERENCES sync_runs(id),
  gone_since     TEXT,            -- start of the first complete scan of its source that missed it
  UNIQUE (source_id, session_id)
);
CREATE INDEX sessions_by_file ON sessions(file_id);

-- The turns of a session in order (position from 0). A source that later
-- gives fewer turns leaves the rest here.
CREATE TABLE turns (
  id         INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  position   INTEGER NOT NULL,
  role       TEXT NOT NULL,     -- user, assistant, tool, system
  text       TEXT NOT NULL,
  time       TEXT,
  model      TEXT,
  added_run  INTEGER NOT NULL REFERENCES sync_runs(id),
  UNIQUE (session_id, position)
);

-- What a turn said before its source changed it: one row per replaced
-- version, the turn holding the newest.
CREATE TABLE revisions (
  id        INTEGER PRIMARY KEY,
  turn_id   INTEGER NOT NULL REFERENCES turns(id),
  old_role  TEXT NOT NULL,
  old_text  TEXT NOT NULL,
  old_time  TEXT,
  old_model TEXT,
  replaced  TEXT NOT NULL,   -- start of the run that replaced it
  run_id    INTEGER NOT NULL REFERENCES sync_runs(id)
);
CREATE INDEX revisions_by_turn ON revisions(turn_id);

-- Image bytes, once per content. Images that came inline (base64) are
-- stored here; in the same transaction as their turn.
CREATE TABLE images (
  sha256 TEXT PRIMARY KEY,   -- lower-case hex of bytes
  mime   TEXT NOT NULL,      -- as first stored
  bytes  BLOB NOT NULL
);

-- The images of a turn, in order. An image that came inline has sha256 (its
-- bytes are in images), or, when its data was not valid base64, undecoded
-- (the text as given). An image the store only named by a file has
-- source_path: the path is kept, not the bytes.
CREATE TABLE turn_images (
  turn_id     INTEGER NOT NULL REFERENCES turns(id),
  position    INTEGER NOT NULL,
  mime        TEXT NOT NULL,
  alt         TEXT,
  sha256      TEXT REFERENCES images(sha256),
  source_path TEXT,
  undecoded   TEXT,
  PRIMARY KEY (turn_id, position)
);
CREATE INDEX turn_images_by_image ON turn_images(sha256);

-- Full-text index over turn text (SQLite FTS5, external content: the text
-- lives in turns). Query: SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?
-- gives turns.id. The triggers keep it in step in the same transaction.
CREATE VIRTUAL TABLE turns_fts USING fts5(text, content = 'turns', content_rowid = 'id', @TURN_TEXT_INDEX@);
CREATE TRIGGER turns_fts_insert AFTER INSERT ON turns BEGIN
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER turns_fts_delete AFTER DELETE ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER turns_fts_update AFTER UPDATE OF text ON turns BEGIN
  INSERT INTO turns_fts(turns_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO turns_fts(rowid, text) VALUES (new.id, new.text);
END;
)sql";

// Only the first occurrence of the slot is replaced; SQL without the slot comes back unchanged.
std::string with_index_options(std::string_view sql) {
  // This must match the placeholder in kSchemaV1 character for character; otherwise the
  // placeholder reaches SQLite unreplaced.
  constexpr std::string_view kSlot = "@TURN_TEXT_INDEX@";
  std::string out(sql);
  // Example: "content_rowid = 'id', @TURN_TEXT_INDEX@)" becomes "content_rowid = 'id', tokenize =
  // 'unicode61 remove_diacritics 2', prefix = '2 3')", the argument list fts5 gets for turns_fts.
  if (auto at = out.find(kSlot); at != std::string::npos) out.replace(at, kSlot.size(), kTurnTextIndex);
  return out;
}

const std::vector<Migration>& all_migrations() {
  // A function-local static is initialised once, even with several threads calling, so
  // with_index_options runs once and every caller sees the same vector. A later schema goes in as
  // a new entry at the end with the next version number.
  static const std::vector<Migration> kAll = {
      {1, with_index_options(kSchemaV1)},
  };
  return kAll;
}

}  // namespace

// The span views the static vector directly, without copying any migration.
std::span<const Migration> migrations() { return all_migrations(); }

// With the single migration listed, this is 1; it rises only when an entry is appended.
int schema_version() { return all_migrations().back().version; }

// This reads front() rather than back(), so later migrations are never folded into this text.
const std::string& schema_sql() { return all_migrations().front().sql; }

}  // namespace quorvel::archive
