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
