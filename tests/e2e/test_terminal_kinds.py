"""What the screens look like on terminals of another kind: a locale whose
character set is not UTF-8 (everything drawn in ASCII) and a narrow window
(the banner's art gives way to the name)."""

import io
import re
import unicodedata

import pexpect
import pytest

CSI = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")

# Border pieces a box line starts and ends with, in either kind of terminal.
BOX_START = set("+|╭│╰┏┃┡└")
BOX_END = set("+|╮│╯┓┃┩┘")


def columns(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


def screen(text, width):
    """The lines a terminal `width` columns wide is left showing (cursor
    moves, erasing and overwriting played out), and the texts that ran past
    its last column (which a terminal would have broken)."""
    rows, overflow = [[]], []
    row = col = 0

    def put(ch):
        nonlocal col
        line = rows[row]
        w = columns(ch)
        if col + w > width:
            overflow.append("".join(line))
        while len(line) < col + w:
            line.append(" ")
        line[col] = ch
        for k in range(1, w):
            line[col + k] = ""
        col += w

    i = 0
    while i < len(text):
        m = CSI.match(text, i)
        if m:
            arg, op = m.group(1), m.group(2)
            n = int(arg) if arg.isdigit() else 0
            if op == "A":
                row = max(0, row - max(n, 1))
            elif op == "C":
                col += max(n, 1)
            elif op == "K":
                rows[row] = [] if n == 2 else rows[row][:col]
            elif op == "J":
                rows[row] = rows[row][:col]
                del rows[row + 1:]
            i = m.end()
            continue
        ch = text[i]
        i += 1
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif ch >= " ":
            put(ch)
    return ["".join(r).rstrip() for r in rows], overflow


def boxes(lines):
    """Runs of lines framed by border pieces: panels and framed tables."""
    found, run = [], []
    for line in lines + [""]:
        if line and line[0] in BOX_START and line[-1] in BOX_END:
            run.append(line)
        elif run:
            found.append(run)
            run = []
    return found


def width_of(line):
    return sum(columns(ch) for ch in line)


@pytest.fixture
def run_in(quorvel_bin, base_env, home, quiet_editors):
    """Runs the program in a pseudo-terminal `width` columns wide, answers
    each expected question with its keys, and returns the raw output."""
    children = []

    def run(args, width, lang, answers=()):
        env = {**base_env, **quiet_editors, "LANG": lang, "COLUMNS": str(width)}
        child = pexpect.spawn(quorvel_bin, list(args), env=env, cwd=str(home), dimensions=(40, width), timeout=10)
        child.logfile_read = io.BytesIO()
        children.append(child)
        for question, keys in answers:
            child.expect_exact(question.encode())
            child.send(keys)
        child.expect(pexpect.EOF)
        child.close()
        assert child.exitstatus == 0, child.logfile_read.getvalue()
        return child.logfile_read.getvalue()

    yield run
    for c in children:
        if c.isalive():
            c.terminate(force=True)


# Empty home: the export ends after detecting nothing; the prompt command
# draws its service table, a choice, a long panel and a yes/no question.
COMMANDS = {
    "export": (["export"], []),
    "prompt": (["prompt"], [("Which service", "\x1b[B\r"), ("Copy this prompt", "n")]),
}


def check_screen(raw, width):
    lines, overflow = screen(raw.decode("utf-8"), width)
    assert overflow == [], overflow
    found = boxes(lines)
    assert found, "\n".join(lines)
    for box in found:
        assert len({width_of(line) for line in box}) == 1, "\n".join(box)
    return lines


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("width", [60, 100])
def test_a_locale_that_is_not_utf8_gets_ascii(run_in, command, width):
    args, answers = COMMANDS[command]
    raw = run_in(args, width, "C", answers)
    assert [b for b in raw if b >= 0x80] == []
    lines = check_screen(raw, width)
    text = "\n".join(lines)
    assert re.search(r"^\|  quorvel +\|$", text, re.M), text
    if command == "export":
        assert " > Detecting editors\n ---------------------" in text
    else:
        assert re.search(r"^\+-+ Export prompt - claude -+\+$", text, re.M), text


@pytest.mark.parametrize("command", COMMANDS)
def test_a_narrow_utf8_terminal_gets_the_name_for_the_art(run_in, command):
    args, answers = COMMANDS[command]
    raw = run_in(args, 60, "C.UTF-8", answers)
    lines = check_screen(raw, 60)
    text = "\n".join(lines)
    assert "█" not in text and "╚" not in text
    assert re.search(r"^│  quorvel +│$", text, re.M), text
    assert "Fuse scattered AI chat history into one corpus." in text
