"""`quorvel prompt`: choosing a service, the batch variant, copying."""

import subprocess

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


def test_esc_at_the_service_question_cancels_it_and_restores_the_terminal(spawn):
    child = spawn("prompt", then='echo "rc=$?"; stty -a')
    child.expect("Which service do you want an export prompt for")
    child.send("\x1b")
    child.expect(r"rc=(\d+)")
    out = plain(child.before)
    assert child.match.group(1) == "0"
    assert "Export prompt ·" not in out and "Paste into" not in out
    assert out.rstrip().endswith("cancelled")
    child.expect(pexpect.EOF)
    settings = child.before.split()
    assert "icanon" in settings and "echo" in settings and "isig" in settings


def test_esc_at_the_copy_question_means_no_copy(spawn):
    child = spawn("prompt", "grok")
    child.expect("Copy this prompt to clipboard")
    child.send("\x1b")
    out = finish(child)
    assert "copied" not in out and out.endswith(CLOSING)
    assert child.exitstatus == 0


def test_ctrl_c_at_the_copy_question_ends_the_run(spawn):
    child = spawn("prompt", "grok")
    child.expect("Copy this prompt to clipboard")
    child.sendcontrol("c")
    out = finish(child)
    assert child.exitstatus == 130
    assert out.rstrip().endswith("Interrupted.") and "Paste into" not in out


def fake_clipboard(tmp_path):
    """A PATH whose xclip saves its input and arguments beside `clip.txt`."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    got = tmp_path / "clip.txt"
    tool = bindir / "xclip"
    tool.write_text(f'#!/bin/sh\necho "$@" > {got}.args\ncat > {got}\n')
    tool.chmod(0o755)
    return f"{bindir}:/usr/bin:/bin", got


def test_copy_hands_the_prompt_to_the_first_clipboard_tool(spawn, tmp_path):
    path, got = fake_clipboard(tmp_path)
    child = spawn("prompt", "mistral", env={"PATH": path})
    child.expect("Copy this prompt to clipboard")
    child.send("y")
    out = finish(child)
    assert child.exitstatus == 0
    assert "✓ copied\n" in out
    assert (tmp_path / "clip.txt.args").read_text() == "-selection clipboard\n"
    text = got.read_text()
    assert text.startswith("Please export our ENTIRE") and '  "source": "mistral",\n' in text


@pytest.mark.parametrize("piped", [True, False])
def test_copy_without_any_clipboard_tool_fails_naming_the_tools(run_lines, spawn, tmp_path, piped):
    empty = tmp_path / "empty"
    empty.mkdir()
    tried = "✗ Not copied to the clipboard: tried xclip (not found), wl-copy (not found), xsel (not found)"
    if piped:
        r = run_lines("prompt", "chatgpt", "--copy", env={"PATH": str(empty)})
        assert r.returncode == 1
        assert r.stderr == tried + "\n"
        assert r.stdout.startswith("Please export our ENTIRE")
    else:
        child = spawn("prompt", "chatgpt", "--copy", env={"PATH": str(empty)})
        out = finish(child)
        assert child.exitstatus == 1
        assert tried in out and "copied to clipboard" not in out and out.endswith(CLOSING)


def test_piped_prompt_is_the_stored_text_byte_for_byte(quorvel_bin, base_env, spawn, tmp_path):
    path, got = fake_clipboard(tmp_path)
    child = spawn("prompt", "claude", "--copy", env={"PATH": path})
    finish(child)
    stored = got.read_bytes()  # what the clipboard got: the stored text itself
    piped = subprocess.run(f'"{quorvel_bin}" prompt claude | cat', shell=True, capture_output=True,
                           env={**base_env, "PATH": path}, timeout=30)
    assert piped.returncode == 0
    assert piped.stdout == stored
    assert piped.stderr == b""
    assert stored.startswith(b"Please export our ENTIRE") and stored.endswith(b"Begin JSON output now.\n")


@pytest.mark.parametrize("args,stdin,stdout_start", [
    (["ChatGPT"], "", 'Please export our ENTIRE'),
    (["--batch", "nosuch"], "", "Export ALL of my conversations"),
    (["--batch"], "claude\n", "Export ALL of my conversations"),
    ([], "10\n", "Export ALL of my conversations"),
    ([], "2\n", "Please export our ENTIRE"),
])
def test_piped_output_holds_the_prompt_alone(run_lines, args, stdin, stdout_start):
    """The service table and question go to standard error, no copy question is asked."""
    r = run_lines("prompt", *args, input=stdin)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(stdout_start)
    assert "Export prompt ·" not in r.stdout and "Copy this prompt" not in r.stdout + r.stderr
    assert "\x1b" not in r.stdout + r.stderr
    if not args or args == ["--batch"]:
        assert "10) batch (all conversations)" in r.stderr


def test_unknown_service_is_refused_listing_the_keys(run_lines):
    r = run_lines("prompt", "nosuch")
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr == ("Unknown service: nosuch (valid: chatgpt, claude, gemini, grok, perplexity, copilot, "
                        "deepseek, mistral, generic; any name with --batch)\n")


def test_no_color_in_a_terminal(spawn):
    child = spawn("prompt", "claude", env={"NO_COLOR": "1"})
    child.expect("Copy this prompt")
    child.send("n")
    out = finish(child)
    assert "Export prompt · claude" in out
    assert "\x1b[1m" not in child.logfile_read.getvalue() and "38;2;" not in child.logfile_read.getvalue()
