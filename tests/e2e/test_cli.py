"""The command line: version, help, refused command lines, the interrupt."""

import os
import signal
import subprocess
import time

import pexpect
import pytest

from conftest import plain


@pytest.mark.parametrize("args", [["version"], ["--version"], ["-V"]])
def test_version_prints_one_line_without_banner(spawn, args):
    child = spawn(*args)
    child.expect(pexpect.EOF)
    child.close()
    assert plain(child.before) == "quorvel v0.1.9\n"
    assert child.exitstatus == 0


@pytest.mark.parametrize("args,usage", [
    (["exprot"], "usage: quorvel [-h]"),
    (["prompt", "chatgpt", "extra"], "usage: quorvel prompt"),
    (["version", "x"], "usage: quorvel version"),
    (["import", "a.json", "b.json"], "usage: quorvel import"),
    (["prompt", "--nope"], "usage: quorvel prompt"),
])
def test_command_line_that_does_not_fit_is_refused(run_lines, args, usage):
    r = run_lines(*args)
    assert r.returncode == 2
    assert r.stdout == ""
    lines = r.stderr.splitlines()
    assert lines[0].startswith(usage)
    assert lines[1].startswith("quorvel: error:")


@pytest.mark.parametrize("args,texts", [
    (["-h"], ["Fuse scattered AI chat history into one corpus.", "show version",
              "interactive export of local AI chat history (default)"]),
    (["prompt", "-h"], ["service key (chatgpt, claude, gemini, grok, perplexity, ...)",
                        "use the 'all conversations' variant", "copy to clipboard without prompting"]),
    (["import", "--help"], ["path to exported JSON (a regular file of at most 512 MiB)"]),
    (["version", "-h"], ["show version"]),
    (["help"], ["Fuse scattered AI chat history into one corpus.", "list", "Exit status: 0 done"]),
    (["help", "import"], ["path to exported JSON", "--format", "130 interrupted"]),
    (["help", "list"], ["--json", "--since", "--no-agents", "standard error"]),
] + [
    (args, ["--source", "--agent", "--no-agents", "--format", "all, jsonl, json, md, txt, csv, openai, memory",
            "--shape", "--screenshots", "--no-screenshots", "--out", "--name", "--yes", "--since", "--until",
            "--project", "esc cancels the open question", "Line mode:", "NO_COLOR", "Exit status: 0 done",
            "1 something asked for could not be done", "2 the command line", "130 interrupted"])
    for args in (["help", "export"], ["export", "--help"])
])
def test_help_at_the_top_and_after_each_command(run_lines, args, texts):
    r = run_lines(*args)
    assert r.returncode == 0
    for t in texts:
        assert t in r.stdout


def _program_pid(shell_pid):
    out = subprocess.run(["pgrep", "-P", str(shell_pid)], capture_output=True, text=True).stdout.split()
    return int(out[0])


def test_interrupt_at_a_question_restores_the_terminal_and_exits_130(spawn):
    child = spawn("prompt", then='echo "rc=$?"; stty -a')
    child.expect("Which service")
    time.sleep(0.2)
    os.kill(_program_pid(child.pid), signal.SIGINT)
    child.expect(r"rc=(\d+)")
    out = plain(child.before)
    assert child.match.group(1) == "130"
    assert out.rstrip().endswith("Interrupted.")
    child.expect(pexpect.EOF)
    settings = child.before.split()
    assert "icanon" in settings and "echo" in settings and "isig" in settings
