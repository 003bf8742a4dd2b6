"""The interactive export (`quorvel`, `quorvel export`) end to end, over home
folders built by homegen: the tables, warnings, de-duplication, summary,
written files and done panel, in a pseudo-terminal and in line mode; the
early ends; a running editor; an interrupt while scanning."""

import json
import re
import sys
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402
from conftest import plain  # noqa: E402

ENTER, DOWN, CLEAR, ESC = "\r", "\x1b[B", "\x15", "\x1b"


def leftovers(folder):
    return [p for p in Path(folder).rglob("*")]


def finish(child, status=0):
    child.expect(pexpect.EOF, timeout=30)
    child.close()
    assert child.exitstatus == status, plain(child.logfile_read.getvalue())
    return plain(child.logfile_read.getvalue())


def lines_after(out, heading):
    return out[out.index(heading):].splitlines()


def table_rows(out, heading, columns):
    """Rows of the framed table that follows the heading: lists of cells."""
    rows = []
    started = False
    for line in lines_after(out, heading):
        if line[:1] in ("│", "┃"):
            cells = [c.strip() for c in re.split("[│┃]", line.strip("│┃"))]
            if len(cells) == columns:
                rows.append(cells)
                started = True
        elif started and line.startswith("└"):
            break
    return rows


def check_full_run(out, home, out_dir, err=None):
    """What every complete run over homegen.build_full_home shows and writes.
    On a terminal both streams are in `out`; otherwise warnings are in `err`
    and the close is one line instead of the panel."""
    terminal = err is None
    code_user = homegen.vscode_user(home)
    cursor_user = homegen.cursor_user(home)

    # Editor table: no frame, detection order.
    editors = lines_after(out, "Detecting editors")
    assert re.match(r"\s*Editor\s+User directory", editors[2])
    assert re.match(rf"\s*VS Code\s+{re.escape(str(code_user))}", editors[3])
    assert re.match(rf"\s*Cursor\s+{re.escape(str(cursor_user))}", editors[4])
    assert "Editor check" not in out

    # Sources table, by group key in code-point order.
    assert "Detected chat sources" in out
    rows = table_rows(out, "Detected chat sources", 4)
    assert rows[0] == ["Source", "Editor(s)", "Count", "Parser"]
    assert [tuple(r[:2]) + (int(r[2]), r[3]) for r in rows[1:]] == homegen.FULL["groups"]

    # Scanning: the bar reaches the total despite the failing target; one
    # warning follows the progress display.
    scanning = out[out.index("Parsing chat history"):out.index("External AI agents detected")]
    assert re.search(r"━{40} 9/9 \d:\d\d:\d\d", scanning), scanning
    bad = cursor_user / "workspaceStorage" / "badbad"
    warned = scanning if terminal else err
    warns = [l for l in warned.splitlines() if "⚠ warn:" in l]
    assert len(warns) == 1, warned
    # A long warning is broken at the terminal's width (between words, or
    # inside a path longer than a line), so compare without the white space.
    warning = "".join(warned[warned.index("⚠ warn:"):].split())
    assert warning.startswith("".join(f"⚠ warn: Workspace chat DB ({bad}): ".split()))
    if terminal:
        assert scanning.index("9/9") < scanning.index("⚠ warn:")
    else:
        assert "⚠" not in out

    # External agents: the table, then the failing one on its own line.
    agents = table_rows(out, "Outside VS Code & forks", 3)
    assert agents[1:] == [["Claude Code CLI", "cli", "~/.claude/projects/"], ["Google Gemini CLI", "cli", "~/.gemini/"]]
    assert re.search(r"^⚠ Google Gemini CLI: \S.*$", out if terminal else err, re.M)
    if terminal:
        assert "quorvel import chatgpt-export.zip  # the service's own data export" in out
        assert "quorvel import exported.json       # and ingest the JSON it gives" in out
    else:
        assert "Tip" not in out

    # Summary: title figures and rows by sessions, ties in order of first appearance.
    summary = homegen.FULL["summary"]
    sessions = sum(s for s, _ in summary.values())
    turns = sum(t for _, t in summary.values())
    assert f"{sessions} sessions  ·  {turns} turns  ·  {len(summary)} sources" in out
    assert " ∑ Summary\n ───────────\n" in out
    rows = table_rows(out, "∑ Summary", 3)
    assert rows[0] == ["Source", "Sessions", "Turns"]
    assert [(r[0], (int(r[1]), int(r[2]))) for r in rows[1:]] == list(summary.items())

    # Done panel counts agree with what was written.
    written = sorted(p.name for p in out_dir.iterdir())
    if terminal:
        assert re.search(rf"Sessions\s+│\s+{sessions}\b", out)
        assert re.search(rf"Turns\s+│\s+{turns}\b", out)
        assert re.search(rf"Files\s+│\s+{len(written)}\b", out)
        assert re.search(rf"Output\s+│\s+{re.escape(str(out_dir))}", out)
    else:
        assert f"Export complete: {sessions} sessions, {turns} turns, {len(written)} files in {out_dir}\n" in out
        assert "Fuse scattered" not in out

    # The first Continue record of a repeated key wins: the extension's.
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    assert len(data) == sessions
    cont = [s for s in data if s["session_id"] == "cont-1"]
    assert len(cont) == 1 and cont[0]["editor"] == "vscode" and cont[0]["title"] == "Closures"
    assert [s["editor"] for s in data if s["session_id"] == "cont-home"] == ["global"]
    assert all(s["turns"] for s in data)
    jsonl = next(out_dir.glob("*.jsonl")).read_text(encoding="utf-8").splitlines()
    assert len(jsonl) == turns
    return written


def test_full_export_in_a_terminal(spawn, home, tmp_path, quiet_editors, scratch):
    homegen.build_full_home(home)
    out_dir = tmp_path / "out"
    child = spawn("export", env={**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)})
    child.expect_exact("Which sources to include?")
    child.send(ENTER)
    child.expect_exact("Pull conversations from these agents too?")
    child.send(ENTER)
    child.expect_exact("Output shape:")
    child.send(ENTER)
    child.expect_exact("Output formats:")
    child.send(DOWN + " " + ENTER)  # jsonl and json
    child.expect_exact("Include screenshots")
    child.send("n")
    child.expect_exact("Output directory:")
    child.send(CLEAR + str(out_dir) + ENTER)
    child.expect_exact("Filename pattern")
    child.send(ENTER)
    out = finish(child)
    written = check_full_run(out, home, out_dir)
    assert len(written) == 4 and "README.txt" in written
    assert leftovers(scratch) == []


def test_same_export_in_line_mode(run_lines, home, tmp_path, quiet_editors, scratch):
    homegen.build_full_home(home)
    out_dir = tmp_path / "out"
    answers = ["", "", "", "1 2", "n", str(out_dir), ""]
    p = run_lines(env={**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)}, input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    assert "\x1b" not in p.stdout
    check_full_run(p.stdout, home, out_dir, p.stderr)
    assert leftovers(scratch) == []


def test_unticked_agents_and_continue_home(run_lines, home, tmp_path, quiet_editors):
    """Without the Continue group the home folder's sessions are not read;
    with no agent ticked none is scanned, and the run still reaches output."""
    homegen.build_full_home(home)
    out_dir = tmp_path / "out"
    # Groups: Cline, Continue, Cursor workspace DBs, VS Code workspace DBs, acme.chatbot.
    answers = ["1 3", "-", "", "2", "n", str(out_dir), ""]
    p = run_lines("export", env=quiet_editors, input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    out = p.stdout
    assert re.search(r"━{40} 4/4 ", out)
    assert p.stderr.count("⚠ warn:") == 1 and "⚠" not in out
    assert "Google Gemini CLI:" not in out.split("Pull conversations")[1]
    rows = table_rows(out, "∑ Summary", 3)
    assert [r[0] for r in rows[1:]] == ["cline", "cursor"]
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    assert {s["source"] for s in data} == {"cline", "cursor"}
    assert "Export complete" in out


@pytest.mark.parametrize(
    "setup, answers, message, absent",
    [
        ("nothing", [], "No chat history found: no editor chat source and no AI tool outside the editors.",
         ["External AI agents", "Summary"]),
        ("empty_editor", [], "No chat history found: no editor chat source and no AI tool outside the editors.",
         ["Select sources", "Summary"]),
        ("editor_only", ["-"], "Nothing selected.", ["Parsing chat history", "Tip"]),
        ("no_chats", [""], "No chat sessions found.", ["Summary", "Output options"]),
    ],
)
def test_early_ends(run_lines, home, quiet_editors, setup, answers, message, absent):
    if setup == "empty_editor":
        homegen.vscode_user(home).mkdir(parents=True)
    elif setup == "editor_only":
        homegen.build_editor_only_home(home)
    elif setup == "no_chats":
        homegen.write_state_db(homegen.vscode_user(home) / "workspaceStorage" / "e1" / "state.vscdb",
                               [("interactive.sessions", {"requests": [{"message": ""}]})])
    p = run_lines("export", env=quiet_editors, input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    assert p.stdout.rstrip().endswith(message), p.stdout
    for text in absent:
        assert text not in p.stdout
    assert "Tip" not in p.stdout  # the tip is a panel: for a terminal only
    if setup == "nothing":
        assert "No supported editors found (VS Code, Insiders, Cursor, Windsurf, Trae).\n" in p.stdout
        assert "✗" not in p.stdout
    if setup == "empty_editor":
        assert "No chat extensions or workspace data detected.\n" in p.stdout


def test_plain_quorvel_starts_the_export(spawn, home, quiet_editors):
    homegen.build_editor_only_home(home)
    child = spawn(env=quiet_editors)
    child.expect_exact("Which sources to include?")
    child.send(" " + ENTER)  # unticks the only group
    out = finish(child)
    assert "VS Code workspace DBs" in out
    assert out.rstrip().endswith("Nothing selected.")


def test_running_editor_then_recheck_after_closing(spawn, home, running_code):
    homegen.build_editor_only_home(home)
    child = spawn("export")
    child.expect_exact("How would you like to proceed?")
    running_code.kill()
    running_code.wait()
    child.send(ENTER)  # "I've closed them — re-check"
    child.expect_exact("Which sources to include?")
    child.send(ESC)
    out = finish(child)
    assert out.count("Action required") == 1
    assert "These editors are currently running: VS Code" in out
    assert "Quorvel needs them closed — their SQLite databases stay locked while running" in out
    assert "Editor check" in out and "Discovering chat sources" in out
    assert out.rstrip().endswith("Nothing selected.")


@pytest.mark.parametrize("keys, goes_on", [(ESC, False), (DOWN + DOWN + ENTER, False), (DOWN + ENTER, True)])
def test_editor_check_answers(spawn, home, running_code, keys, goes_on):
    homegen.build_editor_only_home(home)
    child = spawn("export")
    child.expect_exact("How would you like to proceed?")
    child.send(keys)
    if goes_on:
        child.expect_exact("Which sources to include?")
        child.send(ESC)
    out = finish(child)
    if goes_on:
        assert "Discovering chat sources" in out
    else:
        assert out.rstrip().endswith("\n\nAborted."), out
        assert "Discovering chat sources" not in out


def test_interrupt_while_scanning(spawn, home, quiet_editors, scratch):
    # One database big enough to take a moment to read.
    homegen.build_big_home(home, databases=1, rows=4000)
    child = spawn("export", env={**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)})
    child.expect_exact("Which sources to include?")
    child.send(ENTER)
    child.expect_exact("Parsing chat history")
    # The display keeps moving while the one target is read.
    child.expect(r"Scanning.*0/1")
    child.expect(r"Scanning.*0/1")
    child.sendintr()
    child.expect(pexpect.EOF, timeout=30)
    child.close()
    raw = child.logfile_read.getvalue()
    out = plain(raw)
    assert child.exitstatus == 130, out
    assert out.rstrip().endswith("\n\nInterrupted."), out
    assert "Summary" not in out
    assert raw.rfind("\x1b[?25h") > raw.rfind("\x1b[?25l")  # cursor shown again
    assert leftovers(scratch) == []
