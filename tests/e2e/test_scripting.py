"""Unattended and scripted use: the export's flags, `list`, the filters, the
exit statuses with their messages on standard error, and Ctrl-C at every
question of the export."""

import json
import subprocess
import sys
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402
from conftest import plain  # noqa: E402

ENTER, DOWN, CLEAR, CTRL_C = "\r", "\x1b[B", "\x15", "\x03"


def claude_only_home(home):
    projects = home / ".claude" / "projects"
    homegen.claude_transcript(projects, "-home-dev-app", "c-1", [("user", "hello"), ("assistant", "hi there")])
    homegen.claude_transcript(projects, "-home-dev-web", "c-2", [("user", "a"), ("assistant", "b"), ("user", "c")])
    return home


PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")


def with_blocked_screenshots(home):
    """A transcript with an image, and a file where the output folder's
    screenshots folder would go: the formats that save images beside their
    file fail."""
    folder = home / ".claude" / "projects" / "-home-dev-img"
    folder.mkdir(parents=True)
    content = [{"type": "text", "text": "look"},
               {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": PNG}}]
    (folder / "c-img.jsonl").write_text(json.dumps({"type": "user", "message": {"role": "user", "content": content}})
                                        + "\n", encoding="utf-8")
    (home / "out").mkdir()
    (home / "out" / "screenshots").write_text("a file in the way")


def finish(child):
    child.expect(pexpect.EOF, timeout=30)
    child.close()
    return plain(child.logfile_read.getvalue())


def records(folder):
    """The sessions of the one JSON export in the folder."""
    found = list(Path(folder).glob("*.json"))
    assert len(found) == 1, found
    return json.loads(found[0].read_text(encoding="utf-8"))


def test_claude_only_home_exports_in_a_terminal(spawn, home, tmp_path):
    claude_only_home(home)
    out_dir = tmp_path / "out"
    child = spawn("export")
    # Nothing was read before them: the question does not say "too".
    child.expect_exact("Pull conversations from these agents?")
    child.send(ENTER)
    child.expect_exact("Output shape:")
    child.send(ENTER)
    child.expect_exact("Output formats:")
    child.send(ENTER)
    child.expect_exact("Include screenshots")
    child.send("n")
    child.expect_exact("Output directory:")
    child.send(CLEAR + str(out_dir) + ENTER)
    child.expect_exact("Filename pattern")
    child.send(ENTER)
    out = finish(child)
    assert child.exitstatus == 0, out
    # The missing editors are a notice, not a failure; the agents are offered
    # all the same.
    assert "No supported editors found (VS Code, Insiders, Cursor, Windsurf, Trae)." in out
    assert "✗" not in out
    assert "Editor check" not in out and "Select sources" not in out
    assert "2 sessions  ·  5 turns  ·  1 source" in out
    lines = next(out_dir.glob("*.jsonl")).read_text(encoding="utf-8").splitlines()
    assert len(lines) == 5


@pytest.mark.parametrize("left, then, ending", [
    # The agents question left: nothing was chosen, which is what is said.
    ("Pull conversations from these agents?", [], "\n\nNothing selected."),
    # No folder, no export: the run ends and says so, writing nothing.
    ("Output directory:", ["Output shape:", "Output formats:", "Include screenshots"], "\nAborted."),
])
def test_esc_says_what_happened(spawn, home, tmp_path, left, then, ending):
    claude_only_home(home)
    child = spawn("export", then="echo rc=$?")
    if then:
        child.expect_exact("Pull conversations from these agents?")
        child.send(ENTER)
        for question in then:
            child.expect_exact(question)
            child.send(ENTER)
    child.expect_exact(left)
    child.send("\x1b")
    out = finish(child)
    assert "rc=0" in out, out
    body = out[:out.rindex("rc=0")].rstrip()
    assert body.endswith(ending), body[-300:]
    assert "No chat sessions found" not in out
    assert "Writing files" not in out and not list(tmp_path.glob("**/quorvel-output"))


def test_claude_only_home_exports_with_yes(run_lines, home, tmp_path):
    claude_only_home(home)
    r = run_lines("export", "--yes", "--out", str(tmp_path / "out"), input="")
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    # Every question took its default: one JSON Lines file, screenshots on.
    assert "? Output formats: jsonl (AI-ingestable, one turn per line)\n" in r.stdout
    assert "? Pull conversations from these agents? Claude Code CLI\n" in r.stdout
    names = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert len(names) == 3 and names[0] == "README.txt"
    assert names[1].startswith("quorvel_claude-code-cli_") and names[1].endswith(".jsonl")


def test_cron_run_is_quiet_and_warns_on_standard_error(run_lines, home, tmp_path):
    """A nightly `--yes --quiet` run: nothing at all on a healthy home; on a
    damaged one, only the warning, on standard error, and still status 0.
    Without --quiet, off a terminal: no banner and no panels."""
    claude_only_home(home)
    r = run_lines("export", "--yes", "--quiet", "--out", str(tmp_path / "a"), input="")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert len(list((tmp_path / "a").iterdir())) == 3

    r = run_lines("--yes", "--format", "json", "--out", str(tmp_path / "b"), input="")  # flags alone: export
    assert r.returncode == 0, r.stderr
    assert "Fuse scattered" not in r.stdout and "╭" not in r.stdout and "Tip" not in r.stdout
    assert f"Export complete: 2 sessions, 5 turns, 3 files in {tmp_path / 'b'}\n" in r.stdout

    (home / ".claude" / "projects" / "-home-dev-app" / "broken.jsonl").write_text("{not json\n{\"type\": 1}\n")
    r = run_lines("-q", "--yes", "--out", str(tmp_path / "c"), input="")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ""
    assert r.stderr.startswith("⚠ warn: claude-code-cli: "), r.stderr
    assert len(list((tmp_path / "c").iterdir())) == 3


def test_unattended_export_with_an_editor_running(quorvel_bin, base_env, home, tmp_path, running_code):
    """No question, no terminal: the running editor is no obstacle."""
    homegen.build_editor_only_home(home)
    claude_only_home(home)
    out_dir = tmp_path / "out"
    r = subprocess.run([quorvel_bin, "export", "--yes", "--agent", "claude-code-cli", "--format", "jsonl,md", "--out",
                        str(out_dir)], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=base_env,
                       cwd=str(home), timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stderr == ""
    for asked in ("Number or choice", "Numbers (empty", "(Y/n)", "Action required"):
        assert asked not in r.stdout
    # Naming an agent reads only that agent: the editor's sources are not read.
    assert "Which sources to include?" not in r.stdout
    assert (out_dir / "README.txt").is_file()
    jsonl = next(out_dir.glob("*.jsonl")).read_text(encoding="utf-8").splitlines()
    assert {json.loads(line)["source"] for line in jsonl} == {"claude-code-cli"}
    assert len(list(out_dir.glob("*/*.md"))) == 2

    # Everything: the running editor is named, and its database read from a snapshot.
    r = subprocess.run([quorvel_bin, "export", "--yes", "--format", "json", "--out", str(tmp_path / "all")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, env=base_env, cwd=str(home),
                       timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "⚠ Running: VS Code — their databases are read from snapshots" in r.stderr
    assert {s["source"] for s in records(tmp_path / "all")} == {"copilot-chat", "claude-code-cli"}


def dated_home(home):
    """Claude Code sessions around May 2024 in two projects, one without any time."""
    projects = home / ".claude" / "projects"
    pair = [("user", "q"), ("assistant", "a")]
    for sid, project, start in [
        ("a-apr30", "-home-dev-app", "2024-04-30T23:59"),
        ("b-may01", "-home-dev-app", "2024-05-01T00:00"),
        ("c-may15", "-home-dev-web", "2024-05-15T12:00"),
        ("d-may31", "-home-dev-app", "2024-05-31T23:59"),
        ("e-jun01", "-home-dev-app", "2024-06-01T00:00"),
        ("f-notime", "-home-dev-app", None),
    ]:
        homegen.claude_transcript(projects, project, sid, pair, start=start)


FILTERS = [
    (["--since", "2024-05-01", "--until", "2024-05-31"], ["b-may01", "c-may15", "d-may31"], "3 sessions left out"
     " by --since, --until or --project, 1 of them for having no time."),
    (["--project", "APP"], ["a-apr30", "b-may01", "d-may31", "e-jun01", "f-notime"], "1 session left out"),
    (["--since", "2024-05-01", "--project", "app"], ["b-may01", "d-may31", "e-jun01"], "3 sessions left out"),
    (["--until", "2024-05-15T12:00:00Z"], ["a-apr30", "b-may01", "c-may15"], "3 sessions left out"),
    (["--since", "2024-05-31T23:59:01+00:00", "--until", "2024-06-01T00:00:00Z"], ["e-jun01"], None),
]


@pytest.mark.parametrize("flags, kept, notice", FILTERS)
def test_filters_keep_exactly_the_right_sessions_in_list_and_export(run_lines, home, tmp_path, flags, kept, notice):
    dated_home(home)
    listed = run_lines("list", "--json", *flags)
    assert listed.returncode == 0, listed.stderr
    rows = [json.loads(line) for line in listed.stdout.splitlines()]
    assert sorted(r["session_id"] for r in rows) == kept
    if notice:
        assert notice in listed.stderr

    exported = run_lines("export", "--yes", "--format", "json", "--out", str(tmp_path / "out"), *flags)
    assert exported.returncode == 0, exported.stderr
    assert sorted(s["session_id"] for s in records(tmp_path / "out")) == kept
    if notice:
        assert notice in exported.stdout


def test_list_json_agrees_with_what_the_export_writes(run_lines, home, tmp_path, quiet_editors):
    homegen.build_full_home(home)
    listed = run_lines("list", "--json", env=quiet_editors)
    assert listed.returncode == 0, listed.stderr
    rows = [json.loads(line) for line in listed.stdout.splitlines()]  # every line is one object
    assert "⚠ warn:" in listed.stderr and "⚠ warn:" not in listed.stdout

    exported = run_lines("export", "--yes", "--format", "json", "--out", str(tmp_path / "out"), env=quiet_editors)
    assert exported.returncode == 0, exported.stderr
    written = [
        {"source": s["source"], "session_id": s["session_id"], "created": s["created"], "turns": len(s["turns"]),
         "workspace": s["workspace"], "title": s["title"]}
        for s in records(tmp_path / "out")
    ]
    assert rows == written
    assert len(rows) == sum(n for n, _ in homegen.FULL["summary"].values())

    # The stores are read by two workers; one reads the same, in the same
    # order, with the same warnings.
    alone = run_lines("list", "--json", env={**quiet_editors, "QUORVEL_SCAN_JOBS": "1"})
    assert (alone.returncode, alone.stdout, alone.stderr) == (0, listed.stdout, listed.stderr)

    # The table shows the same sessions, with totals per source.
    table = run_lines("list", "--source", "cline", env=quiet_editors)
    assert table.returncode == 0, table.stderr
    assert [line.split()[0] for line in table.stdout.splitlines()[:3]] == ["Source", "cline", "cline"]
    assert "2 sessions  ·  5 turns  ·  1 source" in table.stdout


REFUSALS = [
    # (what the home holds, arguments, status, start of standard error)
    ("", ["import", "~/nosuch.json"], 1, "Not found: {home}/nosuch.json"),
    ("bad.json", ["import", "bad.json"], 1, "Invalid JSON: Expecting value: line 1 column 1 (char 0)"),
    ("empty.json", ["import", "empty.json"], 1, "No recognizable sessions in that file."),
    ("claude", ["export", "--yes", "--out", "{home}/blocked/out"], 1,
     "Cannot create output directory: {home}/blocked/out (Not a directory)"),
    ("claude", ["export", "--yes", "--format", "jsonl,json", "--name", "x", "--out", "{home}/out"], 1,
     "  ✗ jsonl (AI-ingestable, one turn per line) failed:"),
    ("", ["export", "--format", "pdf"], 2, "usage: quorvel export"),
    ("", ["export", "--shape", "flat"], 2, "usage: quorvel export"),
    ("", ["export", "--agent", "nosuch"], 2, "usage: quorvel export"),
    ("", ["list", "--source", "nosuch"], 2, "usage: quorvel list"),
    ("", ["list", "--since", "yesterday"], 2, "usage: quorvel list"),
    ("", ["import", "--yes"], 2, "usage: quorvel import"),
    ("", ["prompt", "nosuchsvc"], 2, "Unknown service: nosuchsvc (valid: chatgpt, claude,"),
    ("", ["help", "nosuch"], 2, "usage: quorvel help"),
    ("", ["exprot"], 2, "usage: quorvel [-h]"),
    ("", ["--formats", "md"], 2, "usage: quorvel export"),
]


@pytest.mark.parametrize("setup, args, status, message", REFUSALS)
def test_refusals_give_their_status_with_the_message_on_standard_error(run_lines, home, setup, args, status,
                                                                      message):
    if setup == "bad.json":
        (home / "bad.json").write_text("")
    elif setup == "empty.json":
        (home / "empty.json").write_text('[{"turns": []}]')
    elif setup == "claude":
        claude_only_home(home)
        (home / "blocked").write_text("a file in the way")
        with_blocked_screenshots(home)
    r = run_lines(*[a.format(home=home) for a in args], input="")
    assert r.returncode == status, r.stdout + r.stderr
    assert r.stderr.startswith(message.format(home=home)), r.stderr
    if status == 2:
        assert r.stdout == ""
    else:
        assert message.strip().split(":")[0] not in r.stdout
    if args[0] == "export" and status == 2:
        assert "valid: " in r.stderr  # the valid values are listed
    if args[0] == "--formats":
        assert r.stderr.rstrip().endswith("(did you mean --format?)"), r.stderr


def test_a_failed_format_still_writes_the_others(run_lines, home):
    claude_only_home(home)
    with_blocked_screenshots(home)
    r = run_lines("export", "--yes", "--format", "jsonl,json,md", "--name", "x", "--out", str(home / "out"))
    assert r.returncode == 1
    # The per-session Markdown keeps its screenshots in its own folder.
    assert (home / "out" / "x").is_dir() and (home / "out" / "README.txt").is_file()
    assert (home / "out" / "x" / "screenshots").is_dir()
    assert not (home / "out" / "x.jsonl").exists() and not (home / "out" / "x.json").exists()
    assert "Export complete" in r.stdout


# Each question of the export, with the keys that answer the ones before it.
QUESTIONS = [
    ("How would you like to proceed?", []),
    ("Which sources to include?", [DOWN + ENTER]),
    ("Pull conversations from these agents too?", [DOWN + ENTER, ENTER]),
    ("Output shape:", [DOWN + ENTER, ENTER, ENTER]),
    ("Output formats:", [DOWN + ENTER, ENTER, ENTER, ENTER]),
    ("Include screenshots", [DOWN + ENTER, ENTER, ENTER, ENTER, ENTER]),
    ("Output directory:", [DOWN + ENTER, ENTER, ENTER, ENTER, ENTER, ENTER]),
    ("Filename pattern", [DOWN + ENTER, ENTER, ENTER, ENTER, ENTER, ENTER, "{out}"]),
]
ASKED = [q for q, _ in QUESTIONS]


@pytest.mark.parametrize("question, keys", QUESTIONS, ids=[q.rstrip(":?") for q in ASKED])
def test_ctrl_c_at_each_question_ends_the_run_with_nothing_written(spawn, home, tmp_path, running_code, scratch,
                                                                   question, keys):
    homegen.build_editor_only_home(home)
    claude_only_home(home)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    (out_dir / "kept.txt").write_text("there before")
    child = spawn("export", env={"QUORVEL_SCRATCH_DIR": str(scratch)})
    for asked, answer in zip(ASKED, keys):
        child.expect_exact(asked)
        child.send(CLEAR + str(out_dir) + ENTER if answer == "{out}" else answer)
    child.expect_exact(question)
    child.send(CTRL_C)
    out = finish(child)
    assert child.exitstatus == 130, out
    assert out.rstrip().endswith("\n\nInterrupted."), out
    assert "Writing files" not in out and "Export complete" not in out
    assert [p.name for p in out_dir.iterdir()] == ["kept.txt"]
    assert list(scratch.iterdir()) == []
