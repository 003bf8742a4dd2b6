"""`quorvel import FILE` end to end: every question of the output picker in a
pseudo-terminal and in line mode, the written files, run log, README.txt and
done panel, and the refusals."""

import json
import os
import re
import subprocess
from pathlib import Path

import pexpect
import pytest

BIN = os.environ.get("QUORVEL_BIN", "quorvel")
DATA = Path(__file__).resolve().parent.parent / "data" / "import"
# Fenced with CR LF lines; two sessions (4 turns) survive, one of them
# without an id, and one string holds a byte that is not UTF-8.
SAMPLE = DATA / "two_sessions.json"

ENTER, DOWN, UP, CLEAR = "\r", "\x1b[B", "\x1b[A", "\x15"


def env_for(home):
    env = dict(os.environ, HOME=str(home), TERM="xterm", NO_COLOR="1", COLUMNS="200")
    env.pop("QUORVEL_SCRATCH_DIR", None)
    return env


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h


def spawn(args, home, cwd):
    child = pexpect.spawn(BIN, args, cwd=str(cwd), env=env_for(home), encoding="utf-8",
                          codec_errors="replace", dimensions=(50, 200), timeout=20)
    return child


def answer(child, question, keys):
    child.expect_exact(question)
    child.send(keys)


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    return child.before


def run_lines(args, home, cwd, stdin="", status=0):
    """Runs with standard input and output on pipes; the process (output in
    .stdout, failures in .stderr) after checking its exit status."""
    p = subprocess.run([BIN, *args], cwd=str(cwd), env=env_for(home), input=stdin, capture_output=True,
                       text=True, timeout=30)
    assert p.returncode == status, p.stdout + p.stderr
    return p


def the(folder, pattern):
    found = sorted(folder.glob(pattern))
    assert len(found) == 1, (pattern, found)
    return found[0]


def files_figure(output):
    """The files the close counts: the panel's figure on a terminal, the
    line's elsewhere."""
    m = re.search(r"Files\s+│\s+(\d+)", output) or re.search(r"^Export complete: .*, ([\d,]+) files? in ", output, re.M)
    assert m, output
    return int(m.group(1).replace(",", ""))


def offered_formats():
    """The format keys the picker offers, in its order."""
    keys = subprocess.run([BIN, "__complete", "formats"], capture_output=True, text=True, check=True).stdout.split()
    return [k for k in keys if k != "all"]


def choice(*keys):
    """The picker's line-mode answer that ticks these formats."""
    offered = offered_formats()
    return ",".join(str(offered.index(k) + 1) for k in keys)


def moves(keys):
    """The keys that walk the format list from its top, ticking each of these
    formats in turn."""
    offered = offered_formats()
    at, out = 0, ""
    for k in keys:
        to = offered.index(k)
        out += (DOWN * (to - at) if to > at else UP * (at - to)) + " "
        at = to
    return out


def test_every_format_per_session_without_screenshots(home, tmp_path):
    out = tmp_path / "deep" / "out"  # parents are created
    child = spawn(["import", str(SAMPLE)], home, tmp_path)
    child.expect_exact("Parsed 2 sessions, 4 turns.")
    answer(child, "Output shape:", ENTER)
    answer(child, "Output formats:", "a" + ENTER)  # ticks every format
    answer(child, "Include screenshots", "n")
    child.expect_exact("Output directory:")
    child.expect_exact(str(tmp_path / "quorvel-output"))  # the default, as a full path
    child.send(CLEAR + str(out) + ENTER)
    answer(child, "Filename pattern", CLEAR + "imp_{source}" + ENTER)
    child.expect_exact("Export complete")
    writing = child.before
    output = finish(child)

    base = "imp_chatgpt-imported"
    jsonl = [json.loads(line) for line in (out / f"{base}.jsonl").read_text(encoding="utf-8").splitlines()]
    assert len(jsonl) == 4
    assert {r["session_id"] for r in jsonl} == {"s1", "imported-2"}
    assert any("\ufffd" in r["content"] for r in jsonl)
    assert len(json.loads((out / f"{base}.json").read_text(encoding="utf-8"))) == 2
    assert len(list((out / base).glob("*.md"))) == 2  # one Markdown file per session
    for name in (f"{base}.txt", f"{base}.csv", f"{base}.openai.json", f"{base}_memory/corpus.jsonl"):
        assert (out / name).is_file(), name
    assert not any(out.rglob("screenshots"))

    log = (out / f"{base}.log").read_text(encoding="utf-8")
    assert "Export options" in log
    assert re.search(r"shape\s+: one record per session", log)
    assert re.search(r"screenshots\s+: False", log)
    assert re.search(r"zip output\s+: False", log)
    assert re.search(r"pattern\s+: imp_\{source\}", log)
    assert "[   ok] CLI export — scan + selection completed before write" in log
    assert "wrote imp_chatgpt-imported.jsonl (jsonl (AI-ingestable, one turn per line))" in log
    assert re.search(r"error events\s+: 0", log)

    readme = (out / "README.txt").read_text(encoding="utf-8")
    # The folders of one Markdown file per session and of the bundle by their counts.
    for name in (f"{base}.jsonl", f"{base}.csv", f"{base}.log"):
        assert name in readme
    assert re.search(rf"  {base}_memory +4 files, .* \(folder\) — memory bundle", readme)
    assert re.search(rf"  {base} +2 files, .* \(folder\) — Markdown, one file per session", readme)
    assert re.search(rf"  {base}_html +\d+ files, .* \(folder\) — HTML archive", readme)
    assert (out / f"{base}_html" / "index.html").is_file()
    # One line per format the picker offers, with its files; then the run log and README.
    per_format = [int(n) for n in re.findall(r"✓ .+? — (\d+) files?, ", writing)]
    assert len(per_format) == len(offered_formats()), writing
    assert files_figure(output) == sum(per_format) + 2
    assert files_figure(output) == sum(1 for p in out.rglob("*") if p.is_file())
    assert str(out) in output


def test_merged_with_screenshots_asks_for_the_path_and_keeps_table_order(home, tmp_path):
    child = spawn(["import"], home, tmp_path)
    answer(child, "Path to JSON file (from an export prompt):", str(SAMPLE) + ENTER)
    answer(child, "Output shape:", DOWN + ENTER)
    # Untick jsonl, then tick memory-bundle, csv and json, in that order.
    answer(child, "Output formats:", moves(["jsonl", "memory", "csv", "json"]) + ENTER)
    answer(child, "Include screenshots", "y")
    answer(child, "Output directory:", ENTER)  # the default
    answer(child, "Filename pattern", CLEAR + ENTER)  # empty: the default pattern
    child.expect_exact("Export complete")
    output = finish(child)

    out = tmp_path / "quorvel-output"
    log_path = the(out, "quorvel_all_*.log")
    base = log_path.stem
    merged = json.loads((out / f"{base}.json").read_text(encoding="utf-8"))
    assert merged["total_turns"] == 4
    assert (out / f"{base}.csv").is_file() and (out / f"{base}_memory").is_dir()
    assert not (out / f"{base}.jsonl").exists()

    log = log_path.read_text(encoding="utf-8")
    assert re.search(r"shape\s+: merged corpus", log)
    assert re.search(r"screenshots\s+: True", log)
    assert "formats       : json (full structured), csv (spreadsheet), memory-bundle" in log
    order = [log.index(f"({label}") for label in ("json (full", "csv (spread", "memory-bundle")]
    assert order == sorted(order)
    assert files_figure(output) == 8  # json, csv, 4 bundle files, log, README


def test_cleared_output_directory_ends_quietly(home, tmp_path):
    child = spawn(["import", str(SAMPLE)], home, tmp_path)
    answer(child, "Output shape:", ENTER)
    answer(child, "Output formats:", ENTER)
    answer(child, "Include screenshots", ENTER)
    answer(child, "Output directory:", CLEAR + ENTER)
    output = finish(child)
    assert "Filename pattern" not in output and "Export complete" not in output
    assert not (tmp_path / "quorvel-output").exists()


def test_line_mode_run(home, tmp_path):
    # Standard input is not a terminal: each question reads one line.
    output = run_lines(["import", str(SAMPLE)], home, tmp_path, f"2\n{choice('jsonl', 'md')}\nn\n~/exports\nx\n").stdout
    out = home / "exports"
    assert len((out / "x.jsonl").read_text(encoding="utf-8").splitlines()) == 4
    assert (out / "x.md").is_file() and (out / "x.log").is_file()
    readme = (out / "README.txt").read_text(encoding="utf-8")
    assert "x.jsonl" in readme and "x.md" in readme and "x.log" in readme
    assert "Export complete" in output
    assert files_figure(output) == 4


def deep_folder(root, length):
    """A folder whose path is `length` characters long: names that reach past
    the system's path limit (4096 bytes) cannot be written in it."""
    path = str(root)
    while len(path) < length:
        path += "/" + "d" * min(200, length - len(path) - 1)
    os.makedirs(path)
    return Path(path)


def test_failing_format_and_taken_log_name_cost_only_themselves(home, tmp_path):
    # The hidden name the bundle's SYNTHESIS_PROMPT.md is written under no
    # longer fits in a path there; that of corpus.jsonl, written first, does.
    out = deep_folder(tmp_path, 4048)
    # A failed format fails the run (status 1), on standard error; the rest is written.
    p = run_lines(["import", str(SAMPLE)], home, tmp_path, f"\n{choice('jsonl', 'txt', 'memory')}\nn\n{out}\nx\n",
                  status=1)
    output = p.stdout
    assert "✗ memory-bundle (AI memory-ready — prompt + corpus) failed:" in p.stderr and "failed" not in output
    assert (out / "x.jsonl").is_file() and (out / "x.txt").is_file()  # formats before it
    assert not (out / "x_memory").exists()  # nothing half-made is left of the failed one
    log = (out / "x.log").read_text(encoding="utf-8")
    assert "[  err] memory-bundle (AI memory-ready — prompt + corpus) failed:" in log
    assert re.search(r"error events\s+: 1", log)
    assert files_figure(output) == 4  # jsonl, txt, log, README

    # Something standing at the run log's name: the export takes the next name.
    out = tmp_path / "out"
    (out / "y.log").mkdir(parents=True)
    p = run_lines(["import", str(SAMPLE)], home, tmp_path, f"\n{choice('jsonl')}\nn\n{out}\ny\n")
    output = p.stdout
    readme = (out / "README.txt").read_text(encoding="utf-8")
    assert "y_2.jsonl" in readme and "Run log: y_2.log" in readme
    assert (out / "y_2.log").is_file() and (out / "y.log").is_dir()
    assert files_figure(output) == 3


@pytest.mark.parametrize("answers, status, message", [
    ("\n-\n", 0, "No formats selected."),  # chosen by the person: on standard output
    ("\n\nn\n{tmp}/blocked/out\n", 1, "Cannot create output directory: {tmp}/blocked/out (Not a directory)"),
])
def test_picker_refusals(home, tmp_path, answers, status, message):
    (tmp_path / "blocked").write_text("a file in the way")
    p = run_lines(["import", str(SAMPLE)], home, tmp_path, answers.format(tmp=tmp_path), status=status)
    assert message.format(tmp=tmp_path) in (p.stderr if status else p.stdout)
    assert "Export complete" not in p.stdout and "Writing files" not in p.stdout


@pytest.mark.parametrize("name, message", [
    ("~/missing.json", "Not found: {home}/missing.json"),
    ("broken.json", "Invalid JSON: Expecting ',' delimiter: line 2 column 19"),
    ("fence_only.json", "Invalid JSON: Expecting value: line 1 column 1"),
    ("bom.json", "Invalid JSON:"),
    ("no_sessions.json", "No recognizable sessions in that file."),
    ("folder", "Cannot read file: Is a directory: {tmp}/folder"),
    # Only a regular file is read, and only up to 512 MiB: a pipe would hang
    # and a device would never end.
    ("fifo", "Cannot read file: Not a regular file: {tmp}/fifo"),
    ("/dev/zero", "Cannot read file: Not a regular file: /dev/zero"),
    ("huge.json", "Cannot read file: Larger than 512 MiB: {tmp}/huge.json"),
    ("loop", "Cannot read file: Too many levels of symbolic links: {tmp}/loop"),
    ("dangling", "Not found: {tmp}/dangling"),
])
def test_import_refusals(home, tmp_path, name, message):
    (tmp_path / "bom.json").write_bytes(b"\xef\xbb\xbf" + SAMPLE.read_bytes())
    (tmp_path / "folder").mkdir()
    os.mkfifo(tmp_path / "fifo")
    with open(tmp_path / "huge.json", "wb") as f:
        f.truncate(512 * 2**20 + 1)  # sparse: no disk space taken
    (tmp_path / "loop").symlink_to("loop")
    (tmp_path / "dangling").symlink_to("nowhere")
    path = name if name.startswith("~") else str(DATA / name if (DATA / name).exists() else tmp_path / name)
    p = run_lines(["import", path], home, tmp_path, status=1)
    assert p.stderr.startswith(message.format(home=home, tmp=tmp_path))
    assert message.split(":")[0] not in p.stdout and "Output options" not in p.stdout
