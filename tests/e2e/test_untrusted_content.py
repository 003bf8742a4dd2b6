"""Chat content tried as an attacker would, through the whole export: paths
in a transcript that name secrets, escape sequences meant for the terminal,
and links planted where the export writes."""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402

SECRET = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n"
HOSTILE = (
    "Set model to \x1b[1mSonnet 5\x1b[22m \x1b]52;c;cHduZWQ=\x07 "
    "\x1b]8;;http://evil\x1b\\click\x1b]8;;\x1b\\ \x1b]0;title\x07 hidden\rshown \u009b2J"
)


def hostile_transcript(home):
    """A Claude Code transcript whose answer names files outside the chats
    and carries terminal control sequences."""
    folder = home / ".claude" / "projects" / "-home-dev-proj"
    folder.mkdir(parents=True)
    content = [
        {"type": "text", "text": HOSTILE},
        {"type": "tool_result", "content": [
            {"path": f"{home}/.ssh/id_rsa\u0000.png"},
            {"path": "/proc/self/environ\u0000.png"},
            {"path": "/proc/self/environ.png"},
            {"path": f"{home}/pics/secret.png"},
            {"path": f"{home}/pics/pipe.png"},
        ]},
    ]
    lines = [
        {"type": "user", "timestamp": "2024-05-01T10:00:00Z", "message": {"role": "user", "content": "show me"}},
        {"type": "assistant", "timestamp": "2024-05-01T10:00:01Z", "message": {"role": "assistant", "content": content}},
    ]
    (folder / "s1.jsonl").write_text("\n".join(json.dumps(l) for l in lines) + "\n", encoding="utf-8")


def test_export_copies_no_file_outside_the_chats_and_writes_no_control_bytes(run_lines, home, tmp_path,
                                                                              quiet_editors):
    homegen.build_editor_only_home(home)
    (home / ".ssh").mkdir()
    (home / ".ssh" / "id_rsa").write_text(SECRET)
    (home / "pics").mkdir()
    os.symlink(home / ".ssh" / "id_rsa", home / "pics" / "secret.png")
    os.mkfifo(home / "pics" / "pipe.png")
    hostile_transcript(home)

    out_dir = tmp_path / "out"
    out_dir.mkdir()
    victim = tmp_path / "victim"
    victim.write_text("keep me")
    # Links planted where the export would write: the names count as taken,
    # so the export goes to x_2 and README_2.txt, and no link is followed
    # (nor replaced: it is not the export's).
    planted = ["x.jsonl", "x.md", "x.txt", "x.csv", "x.json", "x.log", "README.txt"]
    for name in planted:
        os.symlink(victim, out_dir / name)

    # Groups, agents, shape (merged), formats, screenshots, folder, pattern.
    answers = ["", "", "2", "1 2 3 4 5 6 7", "y", str(out_dir), "x"]
    p = run_lines(env=quiet_editors, input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    assert "Export complete" in p.stdout

    assert victim.read_text() == "keep me"
    written = [f for f in out_dir.rglob("*") if f.is_file() or f.is_symlink()]
    assert sorted(f.name for f in written if f.is_symlink()) == sorted(planted)
    written = [f for f in written if not f.is_symlink()]
    for f in written:
        assert SECRET.encode() not in f.read_bytes(), f
        assert b"PATH=" not in f.read_bytes(), f
    assert not (out_dir / "screenshots").exists() or not list((out_dir / "screenshots").iterdir())

    documents = [out_dir / "x_2.md", out_dir / "x_2.txt", out_dir / "x_2.log", out_dir / "README_2.txt",
                 *(out_dir / "x_2_memory").glob("*.md")]
    for doc in documents:
        data = doc.read_bytes()
        controls = [b for b in data if (b < 0x20 and b not in (0x09, 0x0A)) or b == 0x7F]
        assert not controls, (doc, controls)
        assert "\u009b" not in data.decode("utf-8"), doc
    assert "␛]52;c;cHduZWQ=␇" in (out_dir / "x_2.md").read_text(encoding="utf-8")

    turns = [json.loads(l) for l in (out_dir / "x_2.jsonl").read_text(encoding="utf-8").splitlines()]
    assert any(t["content"].startswith(HOSTILE) for t in turns), turns
