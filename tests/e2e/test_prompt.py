"""`quorvel prompt`: choosing a service, the batch variant, copying."""

import pexpect
import pytest

from conftest import plain

CLOSING = "Paste into the target chat. When it responds with JSON, save it and run:\n  quorvel import <file.json>\n"


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return plain(child.logfile_read.getvalue())


@pytest.mark.parametrize("keys,title,body", [
    (["\x1b[B"], "Export prompt · claude", '  "source": "claude",'),
    (["j", "j", "k"], "Export prompt · claude", '  "source": "claude",'),
    (["\x1b[A"], "Export prompt · generic (batch)", "Export ALL of my conversations with you"),
    ([], "Export prompt · chatgpt", '  "source": "chatgpt",'),
])
def test_service_picked_with_keys(spawn, keys, title, body):
    child = spawn("prompt")
    child.expect("Which service do you want an export prompt for")
    for k in keys:
        child.send(k)
    child.send("\r")
    child.expect("Copy this prompt to clipboard")
    child.send("n")
    out = finish(child)
    assert title in out and body in out
    assert out.endswith("(Y/n) No\n\n" + CLOSING)
    assert child.exitstatus == 0


def test_ctrl_c_at_the_service_question_cancels_it_and_restores_the_terminal(spawn):
    child = spawn("prompt", then='echo "rc=$?"; stty -a')
    child.expect("Which service do you want an export prompt for")
    child.sendcontrol("c")
    child.expect(r"rc=(\d+)")
    out = plain(child.before)
    assert child.match.group(1) == "0"
    assert "Export prompt ·" not in out and "Paste into" not in out
    assert out.rstrip().endswith("cancelled")
    child.expect(pexpect.EOF)
    settings = child.before.split()
    assert "icanon" in settings and "echo" in settings and "isig" in settings


def test_ctrl_c_at_the_copy_question_means_no_copy(spawn):
    child = spawn("prompt", "grok")
    child.expect("Copy this prompt to clipboard")
    child.sendcontrol("c")
    out = finish(child)
    assert "copied" not in out and out.endswith(CLOSING)
    assert child.exitstatus == 0


def test_copy_without_any_clipboard_tool(run_lines, tmp_path):
    empty = tmp_path / "bin"
    empty.mkdir()
    r = run_lines("prompt", "chatgpt", "--copy", env={"PATH": str(empty)})
    assert r.returncode == 0
    assert "✓ copied to clipboard\n\n" + CLOSING in r.stdout


def test_copy_hands_the_prompt_to_the_first_clipboard_tool(run_lines, tmp_path):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    got = tmp_path / "clip.txt"
    tool = bindir / "xclip"
    tool.write_text(f'#!/bin/sh\necho "$@" > {got}.args\ncat > {got}\n')
    tool.chmod(0o755)
    r = run_lines("prompt", "mistral", input="y\n", env={"PATH": f"{bindir}:/usr/bin:/bin"})
    assert "✓ copied\n" in r.stdout
    assert (tmp_path / "clip.txt.args").read_text() == "-selection clipboard\n"
    text = got.read_text()
    assert text.startswith("Please export our ENTIRE") and '  "source": "mistral",\n' in text


@pytest.mark.parametrize("args,stdin,shown,absent", [
    (["ChatGPT"], "n\n", ["Export prompt · ChatGPT", '  "source": "chatgpt",'], []),
    (["--batch", "nosuch"], "n\n", ["Export prompt · nosuch (batch)", "Export ALL of my conversations"], []),
    (["--batch"], "claude\nn\n", ["Export prompt · claude (batch)"], []),
    ([], "10\n\n", ["Export prompt · generic (batch)", "? Copy this prompt to clipboard? (Y/n) Yes"], []),
    (["nosuch"], "", ["Unknown service: nosuch\n"], ["Export prompt ·", "Paste into"]),
    ([], "", ["10) batch (all conversations)"], ["Export prompt ·"]),
])
def test_line_mode(run_lines, tmp_path, args, stdin, shown, absent):
    r = run_lines("prompt", *args, input=stdin, env={"PATH": str(tmp_path)})
    assert r.returncode == 0
    assert "\x1b" not in r.stdout
    for s in shown:
        assert s in r.stdout
    for s in absent:
        assert s not in r.stdout


def test_no_color_in_a_terminal(spawn):
    child = spawn("prompt", "claude", env={"NO_COLOR": "1"})
    child.expect("Copy this prompt")
    child.send("n")
    out = finish(child)
    assert "Export prompt · claude" in out
    assert "\x1b[1m" not in child.logfile_read.getvalue() and "38;2;" not in child.logfile_read.getvalue()
