"""`quorvel import --to-archive`: a chat service's export kept in the
lasting archive beside what sync keeps, and what the archive then shows."""

import fcntl
import json
import os
import sqlite3
import zipfile
from pathlib import Path

import pytest

DATA = Path(__file__).resolve().parent.parent / "data" / "cloud"
REALWORLD = Path(os.environ.get("QUORVEL_REALWORLD", "")) / "cloud-exports"


def archive_of(home):
    return home / ".local/share/quorvel/archive.sqlite"


def query(home, sql):
    con = sqlite3.connect(f"file:{archive_of(home)}?mode=ro", uri=True)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def chatgpt_zip(tmp_path):
    target = tmp_path / "export.zip"
    with zipfile.ZipFile(target, "w") as z:
        for f in sorted((DATA / "chatgpt").iterdir()):
            z.write(f, f.name)
    return target


def test_an_export_imported_twice_is_stored_once_and_outlives_its_file(run_lines, home, tmp_path):
    export = chatgpt_zip(tmp_path)
    first = run_lines("import", str(export), "--to-archive")
    assert first.returncode == 0, first.stderr
    assert f"Imported 5 sessions from {export} into {archive_of(home)}: 5 new, 0 grown, 0 changed, 0 unchanged; " \
        "11 turns added." in first.stdout
    again = run_lines("import", str(export), "--to-archive")
    assert again.returncode == 0, again.stderr
    assert ": 0 new, 0 grown, 0 changed, 5 unchanged; 0 turns added." in again.stdout
    assert query(home, "SELECT count(*) FROM sync_runs WHERE finished IS NOT NULL") == [(2,)]
    # The pictures are kept by their bytes, not by a place in the zip.
    assert query(home, "SELECT count(*) FROM images")[0][0] > 0

    # Neither a deleted export nor a sync of a home without chatgpt calls them gone.
    export.unlink()
    assert run_lines("sync").returncode == 0
    assert query(home, "SELECT count(*) FROM sessions WHERE gone_since IS NOT NULL") == [(0,)]

    out = tmp_path / "out"
    r = run_lines("export", "--from-archive", "--yes", "--format", "json", "--name", "x", "--out", str(out))
    assert r.returncode == 0, r.stderr
    sessions = json.loads((out / "x.json").read_text(encoding="utf-8"))
    assert sorted(s["session_id"] for s in sessions) == sorted(
        ["conv-branch", "conv-tools", "conv-images", "conv-noleaf", "conv-broken"])


def test_prompt_answers_without_ids_are_told_apart_by_what_they_hold(run_lines, home, tmp_path):
    for name, words in (("a.json", "first question"), ("b.json", "another question")):
        (tmp_path / name).write_text(json.dumps([{"turns": [{"role": "user", "content": words}]}]))
    for name, says in (("a.json", "1 new"), ("b.json", "1 new"), ("a.json", "0 new, 0 grown, 0 changed, 1 unchanged")):
        r = run_lines("import", str(tmp_path / name), "--archive", str(tmp_path / "kept.sqlite"))
        assert r.returncode == 0, r.stderr
        assert says in r.stdout
    con = sqlite3.connect(str(tmp_path / "kept.sqlite"))
    ids = [row[0] for row in con.execute("SELECT session_id FROM sessions")]
    con.close()
    assert len(ids) == 2 and all(i.startswith("imported-") and len(i) == len("imported-") + 16 for i in ids)


@pytest.mark.parametrize("args,says", [
    (["import", "--to-archive"], "import --to-archive needs the file's path"),
    (["import", "x.json", "--archive", ""], "--archive needs a path"),
    (["import", "x.json", "--to-archive", "--format", "md"], "--to-archive writes no files"),
])
def test_import_into_the_archive_refuses_what_it_cannot_do_unasked(run_lines, args, says):
    r = run_lines(*args)
    assert r.returncode == 2
    assert says in r.stderr


def test_a_busy_archive_is_refused_and_left_as_it_was(run_lines, home, tmp_path):
    export = chatgpt_zip(tmp_path)
    assert run_lines("import", str(export), "--to-archive").returncode == 0
    with open(str(archive_of(home)) + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy = run_lines("import", str(export), "--to-archive")
    assert busy.returncode == 1
    assert "Another sync is running" in busy.stderr
    assert query(home, "SELECT count(*) FROM sync_runs") == [(1,)]


def test_the_archive_names_the_sessions_it_keeps_for_deleted_sources(run_lines, home, tmp_path):
    export = chatgpt_zip(tmp_path)
    assert run_lines("import", str(export), "--to-archive").returncode == 0
    con = sqlite3.connect(str(archive_of(home)))
    con.execute("UPDATE sessions SET gone_since = '2026-03-04T05:06:07Z'")
    con.commit()
    con.close()
    out = tmp_path / "out"
    r = run_lines("export", "--from-archive", "--yes", "--format", "md", "--shape", "separate", "--name", "x",
                  "--out", str(out))
    assert r.returncode == 0, r.stderr
    assert "The archive keeps 5 sessions whose source no longer has them." in r.stdout
    assert r.stdout.count("(chatgpt, gone since 2026-03-04)") == 5
    documents = list((out / "x").glob("*.md"))
    assert len(documents) == 5
    for d in documents:
        assert "\n*Gone from source since 2026-03-04.*\n" in d.read_text(encoding="utf-8")


@pytest.mark.skipif(not REALWORLD.is_dir(), reason="no real-world cloud exports beside the checkout")
def test_real_exports_map_onto_themselves_when_imported_again(run_lines, home, tmp_path):
    exports = sorted(p for p in REALWORLD.rglob("*.json"))
    assert exports
    for export in exports:
        first = run_lines("import", str(export), "--to-archive")
        if "No recognizable sessions" in first.stderr:
            continue
        assert "Imported " in first.stdout, (export, first.stdout, first.stderr)
        again = run_lines("import", str(export), "--to-archive")
        assert ": 0 new, 0 grown, 0 changed, " in again.stdout, (export, again.stdout)
        assert "; 0 turns added." in again.stdout, (export, again.stdout)
