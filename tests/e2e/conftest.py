"""Fixtures shared by the end-to-end tests.

Every test runs the built program (path in QUORVEL_BIN) with a private HOME,
COLUMNS=100, TERM=xterm-256color and TZ=UTC, so local times read the same on
every machine:

- ``spawn(*args, env=None, then=None)`` starts it in a pseudo-terminal
  (100x40) under pexpect. With ``then`` (a shell snippet) it runs under
  /bin/sh and the snippet runs after it exits, e.g. ``'echo rc=$?; stty -a'``
  to see the status and the terminal settings it left behind. Everything
  the child printed so far is in ``child.logfile_read.getvalue()``.
- ``run_lines(*args, input="", env=None)`` runs it with standard input and
  output on pipes: the questions' line mode. Returns the CompletedProcess
  (text).
- ``home`` is the private home folder; ``plain(text)`` drops escape sequences.
- ``quiet_editors`` is a PATH addition on which no editor runs;
  ``running_code`` a process named ``code``, as VS Code's would be;
  ``scratch`` an empty folder for QUORVEL_SCRATCH_DIR.

``env`` entries are added to (or, with None, removed from) the environment.
"""

import io
import os
import re
import shutil
import subprocess
import time

import pexpect
import pytest

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\r")


def plain(text):
    """The text without escape sequences and carriage returns."""
    return ANSI.sub("", text)


@pytest.fixture(scope="session")
def quorvel_bin():
    path = os.environ.get("QUORVEL_BIN")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("QUORVEL_BIN must name the built quorvel program")
    return path


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h


@pytest.fixture
def base_env(home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "COLUMNS": "100",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "TZ": "UTC",
    }
    return env


def _merged(base, extra):
    env = dict(base)
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


@pytest.fixture
def spawn(quorvel_bin, base_env, home):
    children = []

    def start(*args, env=None, then=None):
        if then:
            cmd, argv = "/bin/sh", ["-c", '"$0" "$@"; ' + then, quorvel_bin, *args]
        else:
            cmd, argv = quorvel_bin, list(args)
        child = pexpect.spawn(cmd, argv, env=_merged(base_env, env), cwd=str(home), encoding="utf-8",
                              dimensions=(40, 100), timeout=10)
        child.logfile_read = io.StringIO()
        children.append(child)
        return child

    yield start
    for c in children:
        if c.isalive():
            c.terminate(force=True)


@pytest.fixture
def run_lines(quorvel_bin, base_env, home):
    def run(*args, input="", env=None):
        return subprocess.run([quorvel_bin, *args], input=input, capture_output=True, text=True,
                              env=_merged(base_env, env), cwd=str(home), timeout=30)

    return run


@pytest.fixture
def quiet_editors(tmp_path):
    """A PATH on which `pgrep` finds nothing, so that an editor running on
    the machine does not bring up the editor check."""
    fake = tmp_path / "fakebin"
    fake.mkdir()
    pgrep = fake / "pgrep"
    pgrep.write_text("#!/bin/sh\nexit 1\n")
    pgrep.chmod(0o755)
    return {"PATH": f"{fake}:{os.environ.get('PATH', '/usr/bin:/bin')}"}


@pytest.fixture
def scratch(tmp_path):
    d = tmp_path / "scratch"
    d.mkdir()
    return d


@pytest.fixture
def running_code(tmp_path):
    """A process named `code` (a copy of sleep), as VS Code's would be."""
    if subprocess.run(["pgrep", "-x", "code"], capture_output=True).returncode == 0:
        pytest.skip("a process named code already runs on this machine")
    bindir = tmp_path / "codebin"
    bindir.mkdir()
    exe = bindir / "code"
    shutil.copy("/bin/sleep", exe)
    proc = subprocess.Popen([str(exe), "120"])
    deadline = time.time() + 5
    while subprocess.run(["pgrep", "-x", "code"], capture_output=True).returncode != 0:
        assert time.time() < deadline, "pgrep does not see the fake editor"
        time.sleep(0.05)
    yield proc
    if proc.poll() is None:
        proc.kill()
        proc.wait()
