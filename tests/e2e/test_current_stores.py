"""The export over a home that holds chat stores as current editor versions
write them next to the older ones: Copilot Chat session files and mutation
logs, sessions of windows without a folder, Cursor and Windsurf composer
conversations in the global database. Every conversation comes out once,
with its turns in order and with the right roles."""

import json
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402
from test_export import leftovers, table_rows  # noqa: E402


def test_old_and_new_stores_give_each_conversation_once(run_lines, home, tmp_path, quiet_editors):
    homegen.build_current_home(home)
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    out_dir = tmp_path / "out"
    # All groups; shape as offered; JSON Lines and JSON; no screenshots.
    answers = ["", "", "1 2", "n", str(out_dir), ""]
    p = run_lines("export", env={**quiet_editors, "QUORVEL_SCRATCH_DIR": str(scratch)},
                  input="\n".join(answers) + "\n")
    assert p.returncode == 0, p.stderr
    out = p.stdout
    assert "⚠" not in out, out
    assert "External AI agents detected" not in out  # the answers above assume no agent question

    rows = table_rows(out, "Detected chat sources", 4)
    assert rows[0] == ["Source", "Editor(s)", "Count", "Parser"]
    assert [tuple(r[:2]) + (int(r[2]), r[3]) for r in rows[1:]] == homegen.CURRENT["groups"]

    expected = homegen.CURRENT["sessions"]
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    ids = [s["session_id"] for s in data]
    assert sorted(ids) == sorted(expected), ids
    for s in data:
        source, editor, title, turns = expected[s["session_id"]]
        assert (s["source"], s["editor"], s["title"]) == (source, editor, title), s
        assert [(t["role"], t["content"]) for t in s["turns"]] == turns, s["session_id"]

    by_id = {s["session_id"]: s for s in data}
    # Kept in both the workspace database and a session file: the database,
    # read first, wins.
    assert by_id["both-1"]["workspace"] == "/home/dev/app"
    assert by_id["both-1"]["workspace_hash"] == "5e6f7a"
    # A workspace with session files but no database; the request's own model.
    assert by_id["log-1"]["workspace"] == "/home/dev/notes"
    assert {t["model"] for t in by_id["log-1"]["turns"]} == {"copilot/gpt-4.1"}
    assert by_id["empty-win"]["workspace"] is None and by_id["empty-win"]["workspace_hash"] is None
    assert by_id["cmp-new"]["created"] == "2025-01-01T00:00:00+00:00"

    sessions = len(expected)
    turns = sum(len(v[3]) for v in expected.values())
    assert f"{sessions} sessions  ·  {turns} turns  ·  2 sources" in out
    summary = table_rows(out, "∑ Summary", 3)
    assert [(r[0], int(r[1]), int(r[2])) for r in summary[1:]] == [("copilot-chat", 4, 12), ("cursor", 3, 10)]
    assert len(next(out_dir.glob("*.jsonl")).read_text(encoding="utf-8").splitlines()) == turns
    assert leftovers(scratch) == []
