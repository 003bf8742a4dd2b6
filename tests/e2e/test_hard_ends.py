"""Hard ends and odd inputs, end to end: nothing is lost and no plaintext
database copy is left behind.

| case                                             | test                                    |
|--------------------------------------------------|-----------------------------------------|
| SIGKILL during a snapshot: next run sweeps it     | test_killed_or_quit_while_copying[KILL] |
| SIGQUIT (Ctrl-\\) during a snapshot: swept at once | test_killed_or_quit_while_copying[QUIT] |
| a second run never sweeps a live run's copy       | both rows above                         |
| copy too big for QUORVEL_SCRATCH_DIR: warning     | test_copy_too_big_for_the_chosen_folder |
| /dev/shm too small: copy on disk, said on screen  | test_full_shared_memory_goes_to_disk    |
| lone surrogate in Cline JSON, a row, JSON Lines   | test_lone_surrogate_keeps_the_rest      |
| unlistable workspaceStorage: warning              | test_unlistable_workspace_storage       |
| import of a pipe, /dev/zero, a link loop, 512 MiB | test_import.py::test_import_refusals    |
| 80 CJK characters of id: Markdown still written   | test_long_ids_keep_every_file           |
| SIGTERM/INT/HUP while writing: only whole formats | test_signal_while_writing_keeps_whole_formats |
| SIGKILL while writing: next export sweeps it       | test_killed_export_is_swept_by_the_next |
| --out names a link to a folder                    | test_out_through_a_link                 |
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pexpect
import pytest

PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402
from conftest import plain  # noqa: E402
from test_export import leftovers  # noqa: E402

CUT_EMOJI = "cut \ud83d here"  # what JSON.stringify writes for a string cut inside an emoji
REPLACED = "cut \ufffd here"


@pytest.fixture
def scratch(tmp_path):
    d = tmp_path / "scratch"
    d.mkdir()
    return d


def wait_for(predicate, timeout=20):
    deadline = time.time() + timeout
    while True:
        try:
            if predicate():
                return
        except OSError:  # an entry went while it was listed
            pass
        assert time.time() < deadline, "timed out"
        time.sleep(0.02)


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGQUIT], ids=["KILL", "QUIT"])
def test_killed_or_quit_while_copying(spawn, run_lines, home, quiet_editors, scratch, sig):
    homegen.build_big_home(home, databases=1, rows=4000)
    env = {**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)}
    child = spawn("export", env=env)
    child.expect_exact("Which sources to include?")
    child.send("\r")
    wait_for(lambda: any(p.suffix == ".vscdb" for p in leftovers(scratch)))
    live = [p for p in scratch.iterdir()]

    # Another run starting meanwhile sweeps only what is not locked.
    assert run_lines("version", env=env).returncode == 0
    assert len(live) == 1 and live[0].is_dir(), live

    child.kill(sig)
    child.expect(pexpect.EOF, timeout=30)
    child.close()
    if sig == signal.SIGQUIT:
        assert child.exitstatus == 128 + signal.SIGQUIT, plain(child.logfile_read.getvalue())
        assert leftovers(scratch) == []
        return
    assert child.signalstatus == signal.SIGKILL
    assert live[0].is_dir()  # the kill left the directory (and, as a rule, the copy)
    assert run_lines("version", env=env).returncode == 0
    assert leftovers(scratch) == []


def can_mount_tmpfs(tmp_path):
    if shutil.which("unshare") is None:
        return False
    target = tmp_path / "probe-mount"
    target.mkdir()
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=64k",
                        "tmpfs", str(target)], capture_output=True)
    return r.returncode == 0


def run_with_small_tmpfs(quorvel_bin, base_env, home, mount_at, size, env, answers):
    """quorvel export in line mode in a private mount namespace in which a
    tmpfs of the given size lies over mount_at."""
    script = 'mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && exec "$@"'
    cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", size, str(mount_at),
           quorvel_bin, "export"]
    full_env = {k: v for k, v in {**base_env, **env}.items() if v is not None}
    return subprocess.run(cmd, input="\n".join(answers) + "\n", capture_output=True, text=True, env=full_env,
                          cwd=str(home), timeout=60)


def big_and_small_databases(home):
    homegen.build_big_home(home, databases=1, rows=60)  # about a megabyte
    homegen.write_state_db(
        homegen.vscode_user(home) / "workspaceStorage" / "small" / "state.vscdb",
        [("interactive.sessions", [homegen.copilot_session("fits", [("one", "two")])])],
    )
    return homegen.vscode_user(home) / "workspaceStorage" / "big000"


def test_copy_too_big_for_the_chosen_folder(quorvel_bin, base_env, home, tmp_path, quiet_editors, scratch):
    if not can_mount_tmpfs(tmp_path):
        pytest.skip("cannot mount a tmpfs in a private mount namespace here")
    big = big_and_small_databases(home)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    out_dir = tmp_path / "out"
    answers = ["", "", "2", "n", str(out_dir), ""]
    p = run_with_small_tmpfs(quorvel_bin, base_env, home, scratch, "256k",
                             {**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch), "TMPDIR": str(tmp)}, answers)
    assert p.returncode == 0, p.stderr
    err = "".join(p.stderr.split())  # warnings are broken at the terminal's width
    assert f"⚠warn:WorkspacechatDB({big}):notenoughroomin{scratch}foracopyof{big}/state.vscdb(" in err, p.stderr
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    assert [s["session_id"] for s in data] == ["fits"]  # the rest went on
    assert leftovers(tmp) == []  # never put elsewhere
    assert "on disk" not in p.stdout


def test_full_shared_memory_goes_to_disk(quorvel_bin, base_env, home, tmp_path, quiet_editors):
    if not can_mount_tmpfs(tmp_path) or not os.path.isdir("/dev/shm"):
        pytest.skip("cannot mount a tmpfs over /dev/shm in a private mount namespace here")
    big_and_small_databases(home)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    out_dir = tmp_path / "out"
    answers = ["", "", "2", "n", str(out_dir), ""]
    p = run_with_small_tmpfs(quorvel_bin, base_env, home, "/dev/shm", "256k",
                             {**quiet_editors, "QUORVEL_SCRATCH_DIR": None, "TMPDIR": str(tmp)}, answers)
    assert p.returncode == 0, p.stderr
    on_disk = subprocess.run(["stat", "-f", "-c", "%T", str(tmp)], capture_output=True, text=True).stdout.strip()
    where = f"{tmp}" if on_disk in ("tmpfs", "ramfs") else f"{tmp}, on disk"
    notice = ("Not enough room in /dev/shm for a copy of a large database: such copies go to "
              f"{where}; each is overwritten and removed after reading.")
    assert "".join(notice.split()) in "".join(p.stderr.split()), p.stderr
    assert "⚠" not in p.stdout + p.stderr
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    assert len(data) == 61
    assert leftovers(tmp) == []


def cline_store(home):
    homegen.cline_task(homegen.vscode_user(home) / "globalStorage" / "saoudrizwan.claude-dev" / "tasks",
                       "1700000000009", [("user", CUT_EMOJI), ("assistant", "kept")])


def database_row(home):
    homegen.write_state_db(
        homegen.vscode_user(home) / "workspaceStorage" / "e1" / "state.vscdb",
        [("interactive.sessions", [homegen.copilot_session("row", [(CUT_EMOJI, "kept")])])],
    )


def json_lines(home):
    homegen.claude_transcript(home / ".claude" / "projects", "-home-dev", "lines",
                              [("user", CUT_EMOJI), ("assistant", "kept")])


@pytest.mark.parametrize("store, source", [(cline_store, "cline"), (database_row, "copilot-chat"),
                                           (json_lines, "claude-code-cli")],
                         ids=["cline-task-json", "database-row", "json-lines"])
def test_lone_surrogate_keeps_the_rest(run_lines, home, tmp_path, quiet_editors, store, source):
    homegen.build_editor_only_home(home)
    homegen.claude_transcript(home / ".claude" / "projects", "-home-dev", "other", [("user", "q"), ("assistant", "a")])
    store(home)
    out_dir = tmp_path / "out"
    # Sources, agents, shape, JSON, no screenshots, folder, pattern.
    answers = ["", "", "", "2", "n", str(out_dir), ""]
    p = run_lines("export", env=quiet_editors, input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    found = [s for s in data if s["source"] == source and any(t["content"] == REPLACED for t in s["turns"])]
    assert len(found) == 1, [s["session_id"] for s in data]
    assert [t["content"] for t in found[0]["turns"]] == [REPLACED, "kept"]


def test_unlistable_workspace_storage(run_lines, home, quiet_editors):
    user = homegen.vscode_user(home)
    user.mkdir(parents=True)
    # A link to itself: listing fails, for root too.
    (user / "workspaceStorage").symlink_to("workspaceStorage")
    p = run_lines("export", env=quiet_editors)
    assert p.returncode == 0, p.stderr
    out = p.stdout
    # The warning is on the error stream; the agents are still read.
    assert "No chat extensions or workspace data detected." in out, out
    warning = "".join(p.stderr[p.stderr.index("⚠ warn:"):].split())
    assert warning.startswith("".join(f"⚠ warn: VS Code workspaceStorage ({user / 'workspaceStorage'}): "
                                      "Too many levels of symbolic links".split())), p.stderr


def test_long_ids_keep_every_file(run_lines, home, tmp_path):
    """Ids of 80 CJK characters (three and four bytes each), two of them
    alike in their first 80, and a long source: each session gets its own
    Markdown file, and nothing fails."""
    ids = ["日" * 80, "\U00020000" * 80, "日" * 80 + "x", "日" * 80 + "y"]
    sessions = [{"session_id": i, "source": "源" * 80, "turns": [{"content": f"turn {n}"}]}
                for n, i in enumerate(ids)]
    export = tmp_path / "long.json"
    export.write_text(json.dumps(sessions, ensure_ascii=False), encoding="utf-8")
    out_dir = tmp_path / "out"
    # Per-session shape, Markdown only, no screenshots.
    p = run_lines("import", str(export), input=f"1\n3\nn\n{out_dir}\nx\n")
    assert p.returncode == 0, p.stderr
    assert "failed" not in p.stdout, p.stdout
    files = sorted((out_dir / "x").glob("*.md"))
    assert len(files) == 4, files
    assert all(len(f.name.encode()) <= 255 for f in files)
    turns = {t for f in files for t in ("turn 0", "turn 1", "turn 2", "turn 3") if t in f.read_text(encoding="utf-8")}
    assert turns == {"turn 0", "turn 1", "turn 2", "turn 3"}


def writing_home(home, transcripts=1000):
    """Enough to write for a moment: the big databases, and transcripts that
    each carry an image, so that the run saves images before the formats
    that keep them."""
    homegen.build_big_home(home, databases=3, rows=500)
    projects = home / ".claude" / "projects" / "-home-dev"
    filler = "words to write " * 100
    for n in range(transcripts):
        image = {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": PNG}}
        homegen.jsonl(projects / f"shot{n:04d}.jsonl", [
            {"type": "user", "timestamp": "2024-05-01T10:00:00Z",
             "message": {"role": "user", "content": [{"type": "text", "text": f"look {n} {filler}"}, image]}},
            {"type": "assistant", "timestamp": "2024-05-01T10:00:01Z",
             "message": {"role": "assistant", "content": [{"type": "text", "text": filler}]}},
        ])


def export_args(out_dir):
    return ["export", "--yes", "--format", "all", "--out", str(out_dir), "--name", "x"]


def start_export(quorvel_bin, base_env, home, env, out_dir):
    return subprocess.Popen([quorvel_bin, *export_args(out_dir)], cwd=str(home), env={**base_env, **env},
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def tree(path):
    """Every path below the folder, relative to it."""
    return sorted(str(p.relative_to(path)) for p in Path(path).rglob("*"))


def hidden(out_dir):
    return [p for p in tree(out_dir) if any(part.startswith(".") for part in Path(p).parts)]


@pytest.fixture
def full_run(quorvel_bin, base_env, home, tmp_path, quiet_editors, scratch):
    """The home, and what an uninterrupted export of it writes: each entry of
    the output folder (a format's file or folder) with the paths below it."""
    writing_home(home)
    env = {**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)}
    out_dir = tmp_path / "full"
    p = subprocess.run([quorvel_bin, *export_args(out_dir)], cwd=str(home), env={**base_env, **env},
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    entries = {e.name: tree(e) if e.is_dir() else [] for e in out_dir.iterdir()}
    assert {"x.csv", "x", "x_html", "x_memory", "screenshots", "x.log", "README.txt"} <= set(entries), entries
    return env, entries


def first_markdown(out_dir):
    return any((out_dir / "x").glob("*.md"))


def html_folder(out_dir):
    return (out_dir / "x_html").is_dir()


def images_saving(out_dir):
    return any(out_dir.glob(".quorvel-images-*"))


@pytest.mark.parametrize("sig, when", [
    (signal.SIGTERM, images_saving),
    (signal.SIGTERM, first_markdown),
    (signal.SIGTERM, html_folder),
    (signal.SIGINT, first_markdown),
    (signal.SIGHUP, html_folder),
], ids=["TERM-images", "TERM-markdown", "TERM-html", "INT-markdown", "HUP-html"])
def test_signal_while_writing_keeps_whole_formats(quorvel_bin, base_env, home, tmp_path, full_run, sig, when):
    env, full = full_run
    out_dir = tmp_path / "cut"
    proc = start_export(quorvel_bin, base_env, home, env, out_dir)
    wait_for(lambda: when(out_dir), timeout=120)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == (130 if sig == signal.SIGINT else 128 + sig), err

    log = (out_dir / "x.log").read_text(encoding="utf-8")
    assert f"interrupted by {sig.name}" in log, log
    assert not (out_dir / "README.txt").exists()
    assert hidden(out_dir) == []
    kept = {e.name: tree(e) if e.is_dir() else [] for e in out_dir.iterdir()}
    kept.pop("x.log")
    # Each format left is whole: its file, or its folder with every file.
    for name, below in kept.items():
        assert name in full, name
        assert below == full[name], name
    # The signal came while formats were still being written: they went.
    assert set(kept) < set(full) - {"x.log", "README.txt"}, sorted(kept)


def test_killed_export_is_swept_by_the_next(quorvel_bin, base_env, home, tmp_path, quiet_editors, scratch):
    writing_home(home)
    env = {**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)}
    out_dir = tmp_path / "out"
    proc = start_export(quorvel_bin, base_env, home, env, out_dir)
    wait_for(lambda: images_saving(out_dir) and any(p.name.endswith(".tmp") for p in out_dir.rglob(".*")),
             timeout=120)
    proc.kill()
    proc.communicate(timeout=30)
    assert hidden(out_dir) != []  # what the kill left
    p = subprocess.run([quorvel_bin, *export_args(out_dir)], cwd=str(home), env={**base_env, **env},
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    assert hidden(out_dir) == []


def test_out_through_a_link(run_lines, home, tmp_path):
    homegen.claude_transcript(home / ".claude" / "projects", "-home-dev", "one", [("user", "q"), ("assistant", "a")])
    real = tmp_path / "real"
    real.mkdir()
    link = tmp_path / "link"
    link.symlink_to(real, target_is_directory=True)
    p = run_lines("export", "--yes", "--format", "all", "--out", str(link), "--name", "x")
    assert p.returncode == 0, p.stdout + p.stderr
    names = {e.name for e in real.iterdir()}
    assert {"x.json", "x.jsonl", "x.csv", "x.txt", "x.openai.json", "x", "x_memory", "x_html", "x.log",
            "README.txt"} <= names, names
    assert str(real) in "".join(p.stdout.split()), p.stdout
    assert str(real) in (real / "README.txt").read_text(encoding="utf-8")
