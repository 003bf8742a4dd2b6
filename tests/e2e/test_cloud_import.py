"""`quorvel import` of a chat service's own data export: a ChatGPT zip
through the output picker, with its images saved, and the refusals."""

import json
import os
import subprocess
import zipfile
from pathlib import Path

import pytest

BIN = os.environ.get("QUORVEL_BIN", "quorvel")
DATA = Path(__file__).resolve().parent.parent / "data" / "cloud"


def env_for(home):
    env = dict(os.environ, HOME=str(home), TERM="xterm", NO_COLOR="1", COLUMNS="200")
    env.pop("QUORVEL_SCRATCH_DIR", None)
    return env


def run(args, home, cwd, status=0):
    p = subprocess.run([BIN, *args], cwd=str(cwd), env=env_for(home), input="", capture_output=True, text=True,
                       timeout=60)
    assert p.returncode == status, p.stdout + p.stderr
    return p


def zip_folder(folder, target, extra=()):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for f in sorted(folder.rglob("*")):
            if f.is_file():
                z.write(f, f.relative_to(folder).as_posix())
        for name, data in extra:
            z.writestr(name, data)
    return target


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h


def test_chatgpt_zip_through_the_output_picker_with_its_images(home, tmp_path):
    # A hostile member name: it must never choose where anything is written.
    export = zip_folder(DATA / "chatgpt", tmp_path / "export.zip", [("../../escaped.json", "[]")])
    out = tmp_path / "out"
    p = run(["import", str(export), "--format", "json", "--format", "md", "--screenshots", "--out", str(out),
             "--name", "x", "--yes"], home, tmp_path)
    assert "Reading file conversations.json (ChatGPT export)" in p.stdout
    assert "Parsed 5 sessions, 11 turns." in p.stdout
    assert "Passed over (no conversations): ../../escaped.json, user.json" in p.stdout

    sessions = json.loads((out / "x.json").read_text(encoding="utf-8"))
    assert [s["session_id"] for s in sessions] == ["conv-branch", "conv-tools", "conv-images", "conv-noleaf",
                                                   "conv-broken"]
    assert {s["source"] for s in sessions} == {"chatgpt"}
    pictures = sessions[2]["turns"][0]
    assert [i["mime"] for i in pictures["images"]] == ["image/jpeg", "image/png"]
    saved = sorted(p.name for p in (out / "screenshots").iterdir())
    assert len(saved) == 2 and saved[0].endswith("dog.jpg") and saved[1].endswith("file_00aa11.png"), saved
    assert (out / "screenshots" / saved[1]).read_bytes().startswith(b"\x89PNG")
    assert not (tmp_path / "escaped.json").exists()
    # The run log names where each session was read: the export and its member.
    log = (out / "x.log").read_text(encoding="utf-8")
    assert f"conv-branch  [   4 turns]  ←  {export} (conversations.json)\n" in log, log
    # Importing the same export again gives the same records.
    again = tmp_path / "again"
    run(["import", str(export), "--format", "json", "--no-screenshots", "--out", str(again), "--name", "x", "--yes"],
        home, tmp_path)
    assert [s["session_id"] for s in json.loads((again / "x.json").read_text(encoding="utf-8"))] == \
        [s["session_id"] for s in sessions]


def test_damaged_member_is_named_and_the_rest_still_written(home, tmp_path):
    export = zip_folder(DATA / "claude-ai", tmp_path / "claude.zip", [("broken/conversations.json", '[{"uuid":')])
    out = tmp_path / "out"
    p = run(["import", str(export), "--format", "jsonl", "--out", str(out), "--name", "x", "--yes"], home, tmp_path,
            status=1)
    assert "Could not read: broken/conversations.json: not a complete JSON document" in p.stderr
    assert "Reading file claude-ai" not in p.stdout and "(Claude.ai export)" in p.stdout
    assert (out / "x.jsonl").is_file()


@pytest.mark.parametrize("content, message", [
    (b"PK\x03\x04 cut short", "Cannot read export: Damaged zip: {path}"),
    (None, "Cannot read export: No conversation file in the export: {path}"),
])
def test_zip_refusals(home, tmp_path, content, message):
    path = tmp_path / "export.zip"
    if content is None:
        zip_folder(DATA / "chatgpt", path)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("user.json", "{}")
    else:
        path.write_bytes(content)
    p = run(["import", str(path), "--yes"], home, tmp_path, status=1)
    assert p.stderr.startswith(message.format(path=path)), p.stderr


def test_prompt_answer_names_its_format(home, tmp_path):
    sample = Path(__file__).resolve().parent.parent / "data" / "import" / "two_sessions.json"
    out = tmp_path / "out"
    p = run(["import", str(sample), "--format", "jsonl", "--out", str(out), "--yes"], home, tmp_path)
    assert f"Reading file {sample} (export prompt answer)" in p.stdout
    assert "Parsed 2 sessions, 4 turns." in p.stdout
    log = next(out.glob("*.log")).read_text(encoding="utf-8")
    assert log.count(f"turns]  ←  {sample}\n") == 2, log


def chatgpt_conversation(conv_id, title, text):
    """One ChatGPT conversation of two messages, as JSON text."""
    def node(node_id, parent, role, words, child):
        return {"id": node_id, "parent": parent, "children": [child] if child else [],
                "message": {"author": {"role": role}, "create_time": 1704067301,
                            "content": {"content_type": "text", "parts": [words]}, "metadata": {}}}
    return json.dumps({"id": conv_id, "title": title, "create_time": 1704067300, "current_node": "a",
                       "mapping": {"q": node("q", None, "user", text, "a"),
                                   "a": node("a", "q", "assistant", "answer to " + text, None)}})


def test_no_conversation_is_dropped_for_its_id_or_a_stray_byte(home, tmp_path):
    # Three copies share an id, one id is the name a suffix would take, and
    # one conversation carries a raw 0xFF byte in its title and its text.
    entries = [chatgpt_conversation("dup", "first", "one"), chatgpt_conversation("dup", "second", "two"),
               chatgpt_conversation("dup_2", "taken", "three"), chatgpt_conversation("dup", "third", "four"),
               chatgpt_conversation("odd", "caf__", "bad __ byte")]
    raw = ("[" + ",".join(entries) + "]").encode("utf-8").replace(b"__", b"\xff")
    export = tmp_path / "export.zip"
    with zipfile.ZipFile(export, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("conversations.json", raw)
    out = tmp_path / "out"
    p = run(["import", str(export), "--format", "json", "--out", str(out), "--name", "x", "--yes"], home, tmp_path)
    assert "Parsed 5 sessions, 10 turns." in p.stdout
    sessions = json.loads((out / "x.json").read_text(encoding="utf-8"))
    assert [(s["session_id"], s["title"]) for s in sessions] == [
        ("dup", "first"), ("dup_3", "second"), ("dup_2", "taken"), ("dup_4", "third"), ("odd", "caf\ufffd")]
    assert sessions[4]["turns"][0]["content"] == "bad \ufffd byte"


def test_a_bomb_member_is_refused_by_name_and_the_rest_written(home, tmp_path):
    export = tmp_path / "export.zip"
    with zipfile.ZipFile(export, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("conversations.json", "[" + chatgpt_conversation("c-1", "kept", "hello") + "]")
        # 1000:1 and more: 40 MB of one byte packs into about 40 kB.
        z.writestr("bomb/conversations.json", b"[" + b" " * 40_000_000 + b"]")
        # A picture packs as it likes; only its own size limit holds it.
        z.writestr("blank.png", b"\0" * 2_000_000)
    ratio = 40_000_002 // zipfile.ZipFile(export).getinfo("bomb/conversations.json").compress_size
    out = tmp_path / "out"
    p = run(["import", str(export), "--format", "jsonl", "--out", str(out), "--name", "x", "--yes"], home, tmp_path,
            status=1)
    assert (f"Could not read: bomb/conversations.json: packed {ratio}:1, tighter than the 100:1 an export's files "
            "pack (40 MB from") in p.stderr, p.stderr
    assert "blank.png" not in p.stderr
    assert "Parsed 1 session, 2 turns." in p.stdout
    assert (out / "x.jsonl").is_file()


def test_many_members_passed_over_are_counted_on_screen_and_named_in_the_log(home, tmp_path):
    export = tmp_path / "export.zip"
    with zipfile.ZipFile(export, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("conversations.json", "[" + chatgpt_conversation("c-1", "kept", "hello") + "]")
        for i in range(2000):
            z.writestr(f"other/{i:04d}.json", "{}")
    out = tmp_path / "out"
    p = run(["import", str(export), "--format", "jsonl", "--out", str(out), "--name", "x", "--yes"], home, tmp_path)
    assert "Passed over (no conversations): 2,000 members (names in the run log)\n" in p.stdout
    assert "other/0000.json" not in p.stdout
    log = (out / "x.log").read_text(encoding="utf-8")
    for i in (0, 1234, 1999):
        assert f"passed over, no conversations: other/{i:04d}.json\n" in log
