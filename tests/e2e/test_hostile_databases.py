"""Editor databases that are hostile or broken cost themselves only: the
export finishes, status 0, and the database is one warning on standard error,
named with its reason in the run log.

| case                                                        | test                                       |
|-------------------------------------------------------------|--------------------------------------------|
| ItemTable a recursive view (workspace, extension folder), a | test_a_hostile_database_costs_itself_only  |
| file that is no database, Cursor's cursorDiskKV a view      |                                            |
| a database written without pause while it is read          | test_a_database_being_written_is_read_whole |
"""

import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402

ENDLESS = ("WITH RECURSIVE r(key, value) AS (SELECT '{key}', 'b' UNION ALL SELECT key, value FROM r)"
           " SELECT * FROM r")


def endless_view(path, name, key):
    """A database whose `name` is a view of rows without end."""
    path.parent.mkdir(parents=True, exist_ok=True)
    con = sqlite3.connect(path)
    if name != "ItemTable":
        con.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
    con.execute(f"CREATE VIEW {name} AS " + ENDLESS.format(key=key))
    con.commit()
    con.close()


def not_a_database(path, *_):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("not a database at all, only text long enough to look like one")


def export(run_lines, tmp_path, env=None):
    out_dir = tmp_path / "out"
    r = run_lines("export", "--yes", "--format", "md", "--shape", "separate", "--no-screenshots", "--name", "x",
                  "--out", str(out_dir), env=env)
    return r, out_dir


def exported_text(out_dir):
    return "".join(p.read_text(encoding="utf-8") for p in (out_dir / "x").iterdir())


# Each row puts one hostile database beside a good workspace database.
@pytest.mark.parametrize("where, make, name, reason", [
    ("vscode", endless_view, "ItemTable", "ItemTable is not a table"),
    ("vscode", not_a_database, "ItemTable", "file is not a database"),
    ("cursor-global", endless_view, "cursorDiskKV", "cursorDiskKV is not a table"),
    ("extension", endless_view, "ItemTable", "ItemTable is not a table"),
], ids=["itemtable-recursive-view", "not-a-database", "cursordiskkv-recursive-view", "extension-recursive-view"])
def test_a_hostile_database_costs_itself_only(run_lines, home, tmp_path, scratch, quiet_editors, where, make, name,
                                              reason):
    homegen.build_editor_only_home(home)
    if where == "vscode":
        bad = homegen.vscode_user(home) / "workspaceStorage" / "bad1" / "state.vscdb"
        make(bad, name, "interactive.sessions")
    elif where == "extension":
        bad = homegen.vscode_user(home) / "globalStorage" / "acme.chatbot" / "state.vscdb"
        make(bad, name, "chat")
    else:
        bad = homegen.cursor_user(home) / "globalStorage" / "state.vscdb"
        make(bad, name, "composerData:c1")
    started = time.monotonic()
    r, out_dir = export(run_lines, tmp_path, env={"QUORVEL_SCRATCH_DIR": str(scratch), **quiet_editors})
    assert time.monotonic() - started < 20
    assert r.returncode == 0, r.stdout + r.stderr
    assert "one" in exported_text(out_dir)
    assert "1 file could not be read" in r.stderr, r.stderr
    log = (out_dir / "x.log").read_text(encoding="utf-8")
    assert f"{bad} ({reason}" in log or f"{bad} (no snapshot: {reason}" in log, log
    assert not any(scratch.iterdir())


# A writer commits into the workspace database without pause while the
# export reads it: the snapshot is one state of it, never a torn copy.
@pytest.mark.parametrize("journal", ["DELETE", "WAL"])
def test_a_database_being_written_is_read_whole(run_lines, home, tmp_path, scratch, quiet_editors, journal):
    homegen.build_editor_only_home(home)
    db = homegen.vscode_user(home) / "workspaceStorage" / "aa11" / "state.vscdb"
    con = sqlite3.connect(db)
    con.execute(f"PRAGMA journal_mode={journal}")
    con.execute("CREATE TABLE filler (v BLOB)")
    con.commit()
    con.close()
    writer = subprocess.Popen([sys.executable, "-c", f"""
import sqlite3
con = sqlite3.connect({str(db)!r}, timeout=30, isolation_level=None)
while True:
    con.execute("BEGIN IMMEDIATE")
    con.execute("DELETE FROM filler")
    con.executemany("INSERT INTO filler VALUES (randomblob(4000))", [()] * 20)
    con.execute("COMMIT")
"""])
    try:
        time.sleep(0.3)
        r, out_dir = export(run_lines, tmp_path, env={"QUORVEL_SCRATCH_DIR": str(scratch), **quiet_editors})
    finally:
        writer.kill()
        writer.wait()
    assert r.returncode == 0, r.stdout + r.stderr
    assert "could not be read" not in r.stderr, r.stderr
    assert "one" in exported_text(out_dir)
