"""What an export writes is never lost, overwritten or half-written, and a
big export stays readable on screen.

| case                                                          | test                                           |
|---------------------------------------------------------------|------------------------------------------------|
| sessions sharing source and id: _2, _3 files, counts on disk  | test_shared_ids_keep_a_file_each               |
| two exports, two imports in one minute: both kept, described   | test_exports_in_the_same_minute_keep_each_other |
| two exports started at once: different names                  | test_exports_started_together_take_two_names   |
| full tmpfs: no partial or empty file, status 1                 | test_full_disk_leaves_only_whole_files         |
| SIGTERM while writing: no hidden temporary file                | test_sigterm_while_writing_leaves_no_temporary |
| 30,000 sessions: progress, less than a screenful of paths      | test_thirty_thousand_sessions_stay_readable    |
| a huge, unreadable or locked transcript costs itself only      | test_a_bad_transcript_costs_itself_only        |
| an export written into the projects folder is not read back   | test_an_export_inside_a_store_is_not_read_back |
"""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402
from conftest import plain  # noqa: E402

PNG = base64.b64encode(bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c63606060f80f00010401005d4b0c8a0000000049454e44ae426082")).decode()


def transcript(projects, project, session_id, messages, image=False):
    """A Claude Code transcript; with image, every user message carries a
    small inline PNG of its own."""
    folder = Path(projects) / project
    folder.mkdir(parents=True, exist_ok=True)
    lines = []
    for i, (role, text) in enumerate(messages):
        content = [{"type": "text", "text": text}]
        if image and role == "user":
            data = base64.b64encode(base64.b64decode(PNG) + f"{project}{i}".encode()).decode()
            content.append({"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": data}})
        lines.append(json.dumps({"type": role, "timestamp": f"2024-05-01T10:00:{i % 60:02d}Z",
                                 "message": {"role": role, "content": content}}))
    (folder / f"{session_id}.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")


def chat(n, tag=""):
    return [("user" if i % 2 == 0 else "assistant", f"{tag} turn {i}") for i in range(n)]


def every_entry(folder):
    return [p for p in Path(folder).rglob("*")]


def hidden(folder):
    return [p for p in every_entry(folder) if p.name.startswith(".")]


def export(run_lines, out_dir, *flags, home_env=None):
    return run_lines("export", "--yes", "--agent", "claude-code-cli", "--out", str(out_dir), *flags,
                     env=home_env)


def done_figure(stdout, label):
    """A figure of the close: the panel's on a terminal, the line's elsewhere."""
    m = re.search(rf"{label}\s*│\s*([\d,]+)", stdout) or re.search(
        rf"^Export complete: (?:.*, )?([\d,]+) {label.lower().rstrip('s')}s?\b", stdout, re.M)
    assert m, stdout
    return int(m.group(1).replace(",", ""))


def test_shared_ids_keep_a_file_each(run_lines, home, tmp_path):
    projects = home / ".claude" / "projects"
    # The same id in three projects with different numbers of turns: all
    # three survive de-duplication, in the order they are read.
    transcript(projects, "-p-one", "0f4e-session-a", chat(7, "seven"))
    transcript(projects, "-p-two", "0f4e-session-a", chat(1, "one"))
    transcript(projects, "-p-three", "0f4e-session-a", chat(3, "three"))
    transcript(projects, "-p-three", "0F4E-Session-A_2", chat(2, "clash"))  # the name a suffix would take
    out_dir = tmp_path / "out"
    r = run_lines("export", "--yes", "--agent", "claude-code-cli", "--format", "md", "--shape", "separate",
                  "--no-screenshots", "--name", "x", "--out", str(out_dir))
    assert r.returncode == 0, r.stdout + r.stderr
    files = sorted(p.name for p in (out_dir / "x").iterdir())
    assert len(files) == 4, files
    assert len({f.lower() for f in files}) == 4  # apart on file systems that ignore case, too
    texts = [(out_dir / "x" / f).read_text(encoding="utf-8") for f in files]
    for tag, n in [("seven", 7), ("one", 1), ("three", 3), ("clash", 2)]:
        holding = [t for t in texts if f"{tag} turn 0" in t]
        assert len(holding) == 1, tag
        assert all(f"{tag} turn {i}" in holding[0] for i in range(n))
    # Each file once on screen and in the run log; the done panel counts what is on disk.
    on_disk = [p for p in every_entry(out_dir) if p.is_file()]
    assert done_figure(r.stdout, "Files") == len(on_disk) == 6  # four sessions, the run log, README.txt
    log = (out_dir / "x.log").read_text(encoding="utf-8")
    for f in files:
        assert log.count(f"{f}  (") == 1, f
        assert r.stdout.count(f"/{f}\n") == 1, f


def test_exports_in_the_same_minute_keep_each_other(run_lines, home, tmp_path):
    projects = home / ".claude" / "projects"
    transcript(projects, "-p", "s-1", chat(2, "first"))
    out_dir = tmp_path / "out"
    flags = ["--format", "jsonl,md,memory", "--shape", "separate", "--no-screenshots"]
    first = export(run_lines, out_dir, *flags)
    assert first.returncode == 0, first.stderr
    first_files = {p: p.read_bytes() for p in every_entry(out_dir) if p.is_file()}
    transcript(projects, "-p", "s-2", chat(2, "second"))
    second = export(run_lines, out_dir, *flags)
    assert second.returncode == 0, second.stderr
    # The default pattern is stamped to the minute; the second run's name is
    # numbered unless the minute turned in between.
    logs = sorted(p.name for p in out_dir.glob("*.log"))
    assert len(logs) == 2, logs
    for p, data in first_files.items():
        assert p.read_bytes() == data, p  # nothing of the first export replaced

    # Two imports with a fixed name: the second is numbered, whatever the time.
    dump = tmp_path / "dump.json"
    dump.write_text(json.dumps([{"source": "chatgpt", "session_id": "i-1", "turns": [
        {"role": "user", "content": "imported"}, {"role": "assistant", "content": "yes"}]}]))
    imports = tmp_path / "imports"
    for _ in range(2):
        r = run_lines("import", str(dump), "--yes", "--format", "json,md", "--shape", "separate",
                      "--name", "mine", "--out", str(imports))
        assert r.returncode == 0, r.stderr
    assert (imports / "mine.json").is_file() and (imports / "mine_2.json").is_file()
    assert (imports / "mine" / "chatgpt_i-1.md").is_file() and (imports / "mine_2" / "chatgpt_i-1.md").is_file()
    assert "this one is mine_2" in r.stdout
    readmes = {p.name: p.read_text(encoding="utf-8") for p in imports.glob("README*.txt")}
    assert sorted(readmes) == ["README.txt", "README_2.txt"]
    # Each README describes its own export, folders by their counts.
    assert "Run log: mine.log" in readmes["README.txt"] and "mine_2" not in readmes["README.txt"]
    assert "Run log: mine_2.log" in readmes["README_2.txt"]
    assert re.search(r"  mine_2 +1 file, .* \(folder\) — Markdown, one file per session\n", readmes["README_2.txt"])
    for readme in [out_dir / "README.txt", out_dir / "README_2.txt"]:
        assert "_memory " in readme.read_text(encoding="utf-8")  # the bundle's folder is named


def test_exports_started_together_take_two_names(quorvel_bin, base_env, home, tmp_path):
    projects = home / ".claude" / "projects"
    for i in range(200):
        transcript(projects, "-p", f"s-{i}", chat(4, f"s{i}"))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    cmd = [quorvel_bin, "export", "--yes", "--agent", "claude-code-cli", "--format", "jsonl,json", "--no-screenshots",
           "--name", "same", "--out", str(out_dir)]
    procs = [subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=base_env, cwd=str(home), text=True) for _ in range(2)]
    results = [p.communicate(timeout=60) for p in procs]
    assert [p.returncode for p in procs] == [0, 0], results
    assert sorted(p.name for p in out_dir.glob("*.log")) == ["same.log", "same_2.log"]
    for name in ["same", "same_2"]:
        assert len((out_dir / f"{name}.jsonl").read_text(encoding="utf-8").splitlines()) == 800
        assert len(json.loads((out_dir / f"{name}.json").read_text(encoding="utf-8"))) == 200
    assert sorted(p.name for p in out_dir.glob("README*.txt")) == ["README.txt", "README_2.txt"]


def can_mount_tmpfs(tmp_path):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    target = tmp_path / "probe-mount"
    target.mkdir()
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=64k",
                        "tmpfs", str(target)], capture_output=True)
    return r.returncode == 0


def test_full_disk_leaves_only_whole_files(quorvel_bin, base_env, home, tmp_path):
    if not can_mount_tmpfs(tmp_path):
        pytest.skip("needs root to mount a small tmpfs in a private mount namespace")
    projects = home / ".claude" / "projects"
    big = "x" * 12000
    for i in range(40):
        transcript(projects, "-p", f"s-{i:02d}", [("user", f"q{i} {big}"), ("assistant", f"a{i} {big}")], image=True)
    mount_at = tmp_path / "small"
    mount_at.mkdir()
    copy = tmp_path / "copy"
    copy.mkdir()
    # The tmpfs lives only in the private namespace: what is left on it is
    # copied out before the namespace ends.
    script = ('mount -t tmpfs -o size=3m tmpfs "$1" || exit 99; m="$1"; c="$2"; shift 2; "$@"; rc=$?; '
              'cp -a "$m/." "$c/"; exit $rc')
    cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", str(mount_at), str(copy),
           quorvel_bin, "export", "--yes", "--agent", "claude-code-cli", "--format", "all", "--shape", "separate",
           "--screenshots", "--name", "full", "--out", str(mount_at / "out")]
    p = subprocess.run(cmd, capture_output=True, text=True, env=base_env, cwd=str(home), timeout=120)
    assert p.returncode == 1, p.stdout + p.stderr
    assert "failed:" in p.stderr and "No space left on device" in p.stderr
    out = copy / "out"
    entries = every_entry(out)
    assert hidden(out) == [], hidden(out)
    for f in entries:
        if f.is_file():
            assert f.stat().st_size > 0, f
        else:
            assert any(f.iterdir()), f  # no empty folder either
    # Every file that is there is whole.
    turns = 80
    for f in out.glob("*.jsonl"):
        assert len([json.loads(line) for line in f.read_text(encoding="utf-8").splitlines()]) == turns
    for f in out.glob("*.json"):
        json.loads(f.read_text(encoding="utf-8"))
    if (out / "full.csv").exists():
        assert (out / "full.csv").read_bytes().endswith(b"\r\n")
    if (out / "full").exists():  # the per-session folder holds every session or is gone
        assert len(list((out / "full").glob("*.md"))) == 40
    if (out / "full_memory").exists():
        assert len(list((out / "full_memory").iterdir())) == 4
    if (out / "screenshots").exists():
        referenced = set(re.findall(r"screenshots/([^\"\\]+\.png)", "".join(
            f.read_text(encoding="utf-8") for f in out.glob("*.json*"))))
        assert {p.name for p in (out / "screenshots").iterdir()} == referenced


def test_sigterm_while_writing_leaves_no_temporary(spawn, home, tmp_path):
    projects = home / ".claude" / "projects"
    big = "y" * 40000
    for i in range(300):
        transcript(projects, "-p", f"s-{i:03d}", [("user", f"q {big}"), ("assistant", f"a {big}")])
    out_dir = tmp_path / "out"
    child = spawn("export", "--yes", "--agent", "claude-code-cli", "--format", "all", "--shape", "separate",
                  "--no-screenshots", "--name", "t", "--out", str(out_dir))
    deadline = time.time() + 60
    seen = []
    while not seen:
        assert time.time() < deadline and child.isalive(), "no temporary file seen while writing"
        try:
            seen = hidden(out_dir) if out_dir.exists() else []
        except OSError:  # an entry went while it was listed
            seen = []
    child.kill(signal.SIGTERM)
    child.expect(pexpect.EOF, timeout=30)
    child.close()
    assert child.exitstatus == 128 + signal.SIGTERM or child.signalstatus == signal.SIGTERM
    assert hidden(out_dir) == []
    assert [p for p in every_entry(out_dir) if p.is_file() and p.stat().st_size == 0] == []  # nor a held log name


def test_thirty_thousand_sessions_stay_readable(spawn, home, tmp_path):
    dump = tmp_path / "many.json"
    dump.write_text(json.dumps([{"source": "chatgpt", "session_id": f"c-{i}", "turns": [
        {"role": "user", "content": f"q{i}"}, {"role": "assistant", "content": "a"}]} for i in range(30001)]))
    out_dir = tmp_path / "out"
    child = spawn("import", str(dump), "--yes", "--format", "jsonl,md", "--shape", "separate", "--no-screenshots",
                  "--name", "many", "--out", str(out_dir))
    child.expect(pexpect.EOF, timeout=120)
    child.close()
    out = plain(child.logfile_read.getvalue())
    assert child.exitstatus == 0, out
    assert "Parsed 30,001 sessions, 60,002 turns." in out
    assert "/30,001 sessions" in out  # the progress display while writing
    paths = [line for line in out.splitlines() if str(out_dir) in line]
    assert len(paths) < 40, len(paths)  # less than the 40 rows of the terminal
    assert "markdown (human-readable) — 30,001 files, " in out
    m = re.search(r"… and ([\d,]+) more \(listed in the run log\)", out)
    assert m, out
    log = (out_dir / "many.log").read_text(encoding="utf-8")
    assert len(re.findall(r"many/chatgpt_c-\d+\.md  \(", log)) == 30001
    readme = (out_dir / "README.txt").read_text(encoding="utf-8")
    assert len(readme) < 10000
    assert re.search(r"  many +30,001 files, .* \(folder\) — Markdown, one file per session\n", readme)
    assert "Sessions  │  30,001" in out


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def locked(path):
    os.chmod(path, 0)


# Each row puts one bad transcript beside a good one: the good one is still
# exported, status 0, and the bad one is one warning on standard error and
# named with its reason in the run log.
@pytest.mark.parametrize("make, env, reason", [
    (lambda p: sparse(p / "-p" / "huge.jsonl", 40_000_000_000), {},
     "larger than the 1 GiB a file may take (40 GB)"),
    (lambda p: transcript(p, "-p", "long", chat(60, "x" * 100)), {"QUORVEL_FILE_BUDGET": "4096"},
     "larger than the 4 KiB a file may take"),
    (lambda p: (transcript(p, "-p", "closed", chat(2)), locked(p / "-p" / "closed.jsonl")), {},
     "Permission denied"),
    (lambda p: (transcript(p, "-q", "closed", chat(2)), locked(p / "-q")), {}, "Permission denied"),
], ids=["sparse-40GB", "over-the-size-hook", "unreadable-file", "unreadable-folder"])
def test_a_bad_transcript_costs_itself_only(run_lines, home, tmp_path, make, env, reason):
    projects = home / ".claude" / "projects"
    transcript(projects, "-p", "good", chat(2, "kept"))
    make(projects)
    if os.geteuid() == 0 and reason == "Permission denied":
        pytest.skip("permissions do not hold for root")
    out_dir = tmp_path / "out"
    try:
        r = run_lines("export", "--yes", "--agent", "claude-code-cli", "--format", "md", "--shape", "separate",
                      "--no-screenshots", "--name", "x", "--out", str(out_dir), env=env)
    finally:
        for p in projects.rglob("*"):
            os.chmod(p, 0o700)
        for p in projects.iterdir():
            os.chmod(p, 0o700)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "kept turn 0" in "".join(p.read_text(encoding="utf-8") for p in (out_dir / "x").iterdir())
    assert "1 file could not be read" in r.stderr, r.stderr
    log = (out_dir / "x.log").read_text(encoding="utf-8")
    assert f"({reason}" in log, log


def test_an_export_inside_a_store_is_not_read_back(run_lines, home, tmp_path):
    projects = home / ".claude" / "projects"
    transcript(projects, "-p", "s-1", chat(2, "only"))
    inside = projects / "x"
    flags = ["--yes", "--agent", "claude-code-cli", "--format", "jsonl", "--no-screenshots"]
    first = run_lines("export", *flags, "--name", "first", "--out", str(inside))
    assert first.returncode == 0, first.stderr
    assert (inside / "first.jsonl").is_file()  # JSON Lines where transcripts are looked for
    out_dir = tmp_path / "out"
    second = run_lines("export", *flags, "--name", "second", "--out", str(out_dir))
    assert second.returncode == 0, second.stderr
    assert second.stderr.strip() == "", second.stderr  # no warning: nothing was lost
    turns = [json.loads(line) for line in (out_dir / "second.jsonl").read_text(encoding="utf-8").splitlines()]
    assert [(t["session_id"], t["content"]) for t in turns] == [("s-1", "only turn 0"), ("s-1", "only turn 1")]
    log = (out_dir / "second.log").read_text(encoding="utf-8")
    assert log.count(f"not read, a Quorvel export: {inside}\n") == 1, log
