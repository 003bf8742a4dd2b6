"""`quorvel sync`: the lasting archive keeps what the sources forget."""

import fcntl
import json
import os
import random
import resource
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402

def archive_of(home):
    return home / ".local/share/quorvel/archive.sqlite"


def query(home, sql):
    con = sqlite3.connect(f"file:{archive_of(home)}?mode=ro", uri=True)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def grow(home):
    path = home / ".claude/projects/-home-dev-proj/11111111-aaaa.jsonl"
    with open(path, "a") as f:
        f.write(json.dumps({"type": "user", "uuid": "u-late", "sessionId": "11111111-aaaa",
                            "timestamp": "2024-05-02T10:00:00Z",
                            "message": {"role": "user", "content": "one more question"}}) + "\n")


def delete(home):
    (home / ".claude/projects/-home-dev-proj/22222222-bbbb.jsonl").unlink()


def edit(home):
    path = home / ".claude/projects/-home-dev-proj/11111111-aaaa.jsonl"
    lines = path.read_text().splitlines()
    for i, line in enumerate(lines):
        record = json.loads(line)
        if record.get("type") == "user":
            record["message"]["content"] = "an edited question"
            lines[i] = json.dumps(record)
            break
    path.write_text("\n".join(lines) + "\n")


def change_editor_db(home):
    # Copilot's first session gains a question; its second is deleted.
    homegen.write_state_db(
        homegen.vscode_user(home) / "workspaceStorage" / "1a2b3c" / "state.vscdb",
        [("interactive.sessions", [homegen.copilot_session(
            "cp-1", [("How do I read a file?", "Use open()."), ("And write?", "Mode 'w'."),
                     ("And append?", "Mode 'a'.")])])])


SCENARIOS = [
    # name, what happens to the home between the two syncs, the second summary, a check on the archive
    ("nothing changed", lambda home: None, "0 new, 0 grown, 0 changed, 12 unchanged, 0 gone from their source; 0 turns",
     None),
    ("a transcript grows", grow, "0 new, 1 grown, 0 changed, 11 unchanged, 0 gone from their source; 1 turn added",
     ("SELECT count(*) FROM turns WHERE text = 'one more question'", [(1,)])),
    ("a transcript is deleted", delete, "0 new, 0 grown, 0 changed, 11 unchanged, 1 gone from their source",
     ("SELECT count(*) FROM sessions WHERE session_id = '22222222-bbbb' AND gone_since IS NOT NULL", [(1,)])),
    ("a message is edited in place", edit, "0 new, 0 grown, 1 changed, 11 unchanged, 0 gone",
     ("SELECT count(*) FROM revisions", [(1,)])),
    ("an editor database changes", change_editor_db,
     "0 new, 1 grown, 0 changed, 10 unchanged, 1 gone from their source; 2 turns added",
     ("SELECT session_id FROM sessions WHERE gone_since IS NOT NULL", [("cp-2",)])),
]


@pytest.mark.parametrize("name,change,summary,check", SCENARIOS, ids=[s[0] for s in SCENARIOS])
def test_second_sync(run_lines, home, name, change, summary, check):
    homegen.build_full_home(home)
    first = run_lines("sync")
    assert first.returncode == 0, first.stderr
    assert "12 new, 0 grown, 0 changed, 0 unchanged, 0 gone from their source" in first.stdout
    change(home)
    second = run_lines("sync")
    assert second.returncode == 0, second.stderr
    assert summary in second.stdout
    if check:
        assert query(home, check[0]) == check[1]
    # What the sources lost is still in the archive.
    assert query(home, "SELECT count(*) FROM sessions") == [(12,)]


def test_unchanged_stores_are_passed_over_until_full(run_lines, home):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    # The same size and time: only reading the file again would tell.
    path = home / ".claude/projects/-home-dev-proj/11111111-aaaa.jsonl"
    before = path.stat()
    text = path.read_text()
    assert "hi there" in text
    path.write_text(text.replace("hi there", "hi thora", 1))
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert "0 changed, 12 unchanged" in run_lines("sync").stdout
    full = run_lines("sync", "--full")
    assert full.returncode == 0, full.stderr
    assert "0 new, 0 grown, 1 changed, 11 unchanged, 0 gone" in full.stdout


def test_a_full_file_system_stops_a_sync_and_the_next_completes(quorvel_bin, base_env, run_lines, home):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    for i in range(40):
        homegen.write_state_db(
            homegen.vscode_user(home) / "workspaceStorage" / f"full{i:02d}" / "state.vscdb",
            [("interactive.sessions", [homegen.copilot_session(f"full-{i}", [("q " * 4000, "a " * 4000)])])])

    def no_room():
        # What a full disk gives a writer: the write fails, the program goes on.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        size = archive_of(home).stat().st_size
        resource.setrlimit(resource.RLIMIT_FSIZE, (size + 256 * 1024, size + 256 * 1024))

    cut = subprocess.run([quorvel_bin, "sync"], env=base_env, cwd=str(home), capture_output=True, text=True,
                         preexec_fn=no_room, timeout=60)
    assert cut.returncode == 1
    assert "the next sync goes on from there" in cut.stderr
    assert run_lines("sync", "--check").stdout == "ok\n"
    done = run_lines("sync")
    assert done.returncode == 0, done.stderr
    assert query(home, "SELECT count(*) FROM sessions") == [(52,)]
    assert run_lines("sync", "--check").stdout == "ok\n"


def test_archive_is_private(run_lines, home):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    path = archive_of(home)
    assert oct(path.parent.stat().st_mode & 0o777) == "0o700"
    assert oct(path.stat().st_mode & 0o777) == "0o600"
    assert run_lines("sync", "--check").stdout == "ok\n"


def test_a_second_sync_waits_then_says_so(run_lines, home):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    with open(str(archive_of(home)) + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy = run_lines("sync")
    assert busy.returncode == 1
    assert "Another sync is running" in busy.stderr
    assert run_lines("sync").returncode == 0


def test_a_damaged_archive_is_left_as_it_is(run_lines, home):
    homegen.build_full_home(home)
    path = archive_of(home)
    path.parent.mkdir(parents=True)
    garbage = b"this is not a database" * 100
    path.write_bytes(garbage)
    result = run_lines("sync")
    assert result.returncode == 1
    assert "quorvel sync --check" in result.stderr
    assert path.read_bytes() == garbage
    assert run_lines("sync", "--check").returncode == 1


def test_killed_syncs_leave_a_sound_archive(quorvel_bin, base_env, run_lines, home):
    homegen.build_full_home(home)
    rng = random.Random(7)
    for _ in range(6):
        child = subprocess.Popen([quorvel_bin, "sync"], env=base_env, cwd=str(home), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.0, 0.3))
        child.send_signal(signal.SIGKILL)
        child.wait()
        if archive_of(home).exists():
            assert run_lines("sync", "--check").stdout == "ok\n"
    done = run_lines("sync")
    assert done.returncode == 0, done.stderr
    assert query(home, "SELECT count(*) FROM sessions") == [(12,)]


def fake_systemctl(tmp_path, works):
    folder = tmp_path / ("works" if works else "fails")
    folder.mkdir()
    tool = folder / "systemctl"
    tool.write_text(f'#!/bin/sh\necho "$@" >> "{folder}/calls"\nexit {0 if works else 1}\n')
    tool.chmod(0o755)
    return folder


@pytest.mark.parametrize("works", [True, False], ids=["systemd", "cron"])
def test_schedule_and_unschedule(run_lines, home, tmp_path, works):
    folder = fake_systemctl(tmp_path, works)
    env = {"PATH": f"{folder}:{os.environ['PATH']}"}
    units = home / ".config/systemd/user"
    result = run_lines("sync", "--schedule", "hourly", env=env)
    assert result.returncode == 0, result.stderr
    service = (units / "quorvel-sync.service").read_text()
    assert f'"--archive" "{archive_of(home)}"' in service
    assert "OnCalendar=*-*-* *:17:00" in (units / "quorvel-sync.timer").read_text()
    if works:
        assert "enable --now quorvel-sync.timer" in (folder / "calls").read_text()
        assert "crontab" not in result.stdout
    else:
        assert f"17 * * * * '" in result.stdout and "'sync' '--quiet'" in result.stdout
    gone = run_lines("sync", "--unschedule", env=env)
    assert gone.returncode == 0
    assert not (units / "quorvel-sync.timer").exists()


def test_retention_is_said_when_nothing_schedules_syncs(run_lines, home):
    homegen.build_full_home(home)
    (home / ".claude/settings.json").write_text('{"cleanupPeriodDays": 14}')
    result = run_lines("sync")
    assert "Claude Code deletes transcripts older than 14 days (cleanupPeriodDays), and no sync is scheduled" in \
        result.stderr
    assert "Claude Code deletes" not in run_lines("sync", "-q").stderr


def test_export_from_the_archive_is_the_export_of_the_home(run_lines, home, tmp_path):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    direct, kept = tmp_path / "direct", tmp_path / "kept"
    for out, extra in ((direct, []), (kept, ["--from-archive"])):
        r = run_lines("export", "--yes", "--format", "all", "--name", "x", "--out", str(out), *extra)
        assert r.returncode == 0, r.stderr
    names = sorted(p.relative_to(direct) for p in direct.rglob("*") if p.is_file())
    assert names == sorted(p.relative_to(kept) for p in kept.rglob("*") if p.is_file())
    for name in names:
        if name.name in ("README.txt", "x.log"):  # times and what was read
            continue
        assert (direct / name).read_bytes() == (kept / name).read_bytes(), name


def test_the_archive_still_exports_what_the_sources_deleted(run_lines, home, tmp_path):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    for transcript in (home / ".claude/projects/-home-dev-proj").glob("*.jsonl"):
        transcript.unlink()
    assert "2 gone from their source" in run_lines("sync").stdout
    r = run_lines("export", "--yes", "--format", "jsonl", "--name", "x", "--out", str(tmp_path / "out"),
                  "--from-archive")
    assert r.returncode == 0, r.stderr
    assert "The archive keeps 2 sessions whose source no longer has them." in r.stdout
    turns = [json.loads(line) for line in (tmp_path / "out/x.jsonl").read_text().splitlines()]
    sessions = {(t["source"], t["session_id"]) for t in turns}
    assert len(sessions) == 12
    assert {s for s in sessions if s[0] == "claude-code-cli"} == {("claude-code-cli", "11111111-aaaa"),
                                                                   ("claude-code-cli", "22222222-bbbb")}


@pytest.mark.parametrize("args,status,says", [
    (["list", "--from-archive"], 1, "No archive at"),
    (["list", "--archive", "elsewhere.sqlite", "--source", "cursor"], 2, "with the archive, choose with --since"),
])
def test_reading_the_archive_refuses(run_lines, args, status, says):
    r = run_lines(*args)
    assert r.returncode == status
    assert says in r.stderr
