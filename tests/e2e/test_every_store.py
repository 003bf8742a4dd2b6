"""A home holding every store kind at once, each in the shape its tool
writes today: every session comes out once, with the roles, workspaces,
dates and titles its store recorded, and what a reader could not use is
said on one warning line per source and named in the run log."""

import json
import os
import sys
from collections import Counter
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402

# session id -> (source, workspace, created, title, {role: turns})
EXPECTED = {
    "vs-1": ("copilot-chat", "/home/dev/my repo", "2025-08-21T00:01:40+00:00", "Index title",
             {"user": 1, "assistant": 1}),
    "c-old": ("continue", None, "2024-05-01T10:00:00+00:00", "Indexed title", {"user": 1, "assistant": 1}),
    "c-new": ("continue", "/home/dev/my repo", "2025-01-01T00:00:00+00:00", "New shape", {"user": 1, "assistant": 1}),
    "cc-1": ("claude-code-cli", "/home/dev/my-app worktrees", "2026-03-01T10:00:00Z", "Listing files",
             {"system": 4, "user": 1, "assistant": 2, "tool": 2}),
    "cc-1/agent-a1": ("claude-code-cli", "/home/dev/my-app worktrees", "2026-03-01T10:00:10Z", "Review the listing",
                      {"system": 1, "assistant": 1}),
    "cx-1": ("codex-cli", "/home/dev/codex-app", "2026-03-02T08:59:58.000Z", None,
             {"user": 1, "tool": 2, "assistant": 1, "system": 1}),
    "gm-1": ("gemini-cli", "/home/dev/gem", "2026-03-03T10:00:00.000Z", None, {"user": 1, "assistant": 1, "tool": 2}),
    "gone-1": ("gemini-cli", "/home/dev/gem", "2026-02-01T08:00:00.000Z", "Prompts only (chat file gone)",
               {"user": 2}),
    "wind-2": ("cursor", "/home/dev/surf", "2025-01-01T00:00:00+00:00", "Surfing", {"user": 1, "assistant": 1}),
}


def test_every_store_at_once(run_lines, home, tmp_path, quiet_editors):
    missing_db = homegen.build_every_store_home(home)
    listed = run_lines("list", "--json", env=quiet_editors)
    assert listed.returncode == 0, listed.stderr
    rows = [json.loads(line) for line in listed.stdout.splitlines()]
    assert sorted(r["session_id"] for r in rows) == sorted(EXPECTED)
    for r in rows:
        source, workspace, created, title, roles = EXPECTED[r["session_id"]]
        assert (r["source"], r["workspace"], r["created"], r["title"], r["turns"]) == (
            source, workspace, created, title, sum(roles.values())), r

    # Continue's home folder is read with VS Code present and no Continue
    # extension; nothing is missing without a word.
    assert listed.stderr.splitlines() == [
        "⚠ warn: claude-code-cli: 1 line of an unknown type",
        f"⚠ warn: cursor: 2 composers named by workspaces could not be read (expected in {missing_db})",
    ]

    out_dir = tmp_path / "out"
    p = run_lines("export", "--yes", "--format", "json", "--out", str(out_dir), env=quiet_editors)
    assert p.returncode == 0, p.stderr
    data = json.loads(next(out_dir.glob("*.json")).read_text(encoding="utf-8"))
    by_id = {s["session_id"]: s for s in data}
    for sid, (_, _, _, _, roles) in EXPECTED.items():
        assert Counter(t["role"] for t in by_id[sid]["turns"]) == Counter(roles), sid

    cc = [(t["role"], t["content"], t["model"]) for t in by_id["cc-1"]["turns"]]
    assert cc[1:7] == [
        ("system", "/model opus", None),
        ("system", "Set model to Opus", None),
        ("user", "List the files", None),
        ("assistant", "Listing.", "claude-opus-5"),
        ("tool", "Bash: ls", "claude-opus-5"),
        ("tool", "a.txt", None),
    ]
    assert [(t["role"], t["content"], t["model"]) for t in by_id["cx-1"]["turns"]][:3] == [
        ("user", "Run the tests", None),
        ("tool", "shell: pytest -q", "gpt-5.5"),
        ("tool", "3 passed", "gpt-5.5"),
    ]
    assert [t["content"] for t in by_id["gm-1"]["turns"]] == [
        "Read the README", "Reading it.", "read_file: /home/dev/gem/README.md", "# Gem"]

    log = next(out_dir.glob("*.log")).read_text(encoding="utf-8")
    passed_over = log[log.index("Passed over while reading"):]
    assert "    unknown line type hologram: 1" in passed_over
    assert f"expected in {missing_db}" in passed_over


REALWORLD = os.environ.get("QUORVEL_REALWORLD", "")


@pytest.mark.skipif(not os.path.isdir(REALWORLD), reason="no real-world samples beside the checkout")
def test_real_samples_list_what_their_files_hold(run_lines, home, quiet_editors):
    """The stores copied from public repositories, placed where their tools
    keep them. The expected figures were counted from the files by hand: the
    person's messages, the model's answers, the tools' calls and results."""
    rw = Path(REALWORLD)
    homegen.copy_tree(rw / "claude-code" / "C--Users-mmazur--local-bin",
                      home / ".claude" / "projects" / "C--Users-mmazur--local-bin")
    for name in ("hook-trace-stop-hook-error.jsonl", "hook-trace-dispatcher-explore-subagent.jsonl"):
        homegen.copy_tree(rw / "claude-code" / name, home / ".claude" / "projects" / "-home-user-scratch" / name)
    for f in sorted((rw / "codex").rglob("*.jsonl")):
        homegen.copy_tree(f, home / ".codex" / "sessions" / "2026" / f.name)
    for project in ("ilteris-ah-ha", "jackadam1981-ChromeEc"):
        homegen.copy_tree(rw / "gemini" / project / "logs.json", home / ".gemini" / "tmp" / project / "logs.json")
    for project in ("DimitrijaGj-dotfiles", "jasmingabela-ai-coding-agent"):
        for f in (rw / "continue" / project).iterdir():
            homegen.copy_tree(f, home / ".continue" / "sessions" / f.name)
    homegen.copy_tree(rw / "cline" / "exported_conversation_1769053680585",
                      homegen.vscode_user(home) / "globalStorage" / "saoudrizwan.claude-dev" / "tasks" / "1769053680585")

    p = run_lines("list", "--json", env=quiet_editors)
    assert p.returncode == 0, p.stderr
    got = {(r["source"], r["session_id"]): (r["turns"], r["workspace"], r["created"]) for r in
           map(json.loads, p.stdout.splitlines())}
    stop_hook = "hook-trace-stop-hook-error"
    explore = "hook-trace-dispatcher-explore-subagent"
    assert got == {
        # 1 typed message, 6 of the agent's own (caveat, /model and its
        # output, a login error, /login and its output), 2 calls with their
        # results, 1 answer.
        ("claude-code-cli", "e8ef351c-a49d-408e-a137-356a5ada8960"): (12, "C:\\Users\\mmazur\\.local\\bin",
                                                                       "2026-07-08T05:50:36.989Z"),
        # The prompt, a call and its result, the answer (the thinking is empty).
        ("claude-code-cli", stop_hook): (4, "/home/user/ccs-hook-fixture", "2026-09-22T21:14:01.035Z"),
        # A subagent's task, a call and its result, the answer.
        ("claude-code-cli", explore): (4, "/home/user/scratch/hook-capture", "2026-10-15T08:15:23.074Z"),
        # One typed request, 4 tool calls with their results, 3 answers.
        ("codex-cli", "01a0853e-a76d-79a0-9386-9cf66d19e2e1"): (12, "/Users/windows/Documents/ai-analyzer-tests/codex-code",
                                                                 "2026-09-09T08:17:51.043Z"),
        # Prompt logs whose chat files are gone: one session per session id.
        ("gemini-cli", "1748393130"): (6, None, got[("gemini-cli", "1748393130")][2]),
        ("gemini-cli", "1748527109"): (13, None, got[("gemini-cli", "1748527109")][2]),
        ("gemini-cli", "aec80181-d5bf-426e-866f-53493c1b6432"): (2, None, got[("gemini-cli", "aec80181-d5bf-426e-866f-53493c1b6432")][2]),
        ("gemini-cli", "d88a1c20-bf56-4fe2-919e-b2569022c238"): (8, None, got[("gemini-cli", "d88a1c20-bf56-4fe2-919e-b2569022c238")][2]),
        ("gemini-cli", "788355d6-618d-4769-94fe-22bec4c68f5e"): (7, None, got[("gemini-cli", "788355d6-618d-4769-94fe-22bec4c68f5e")][2]),
        ("gemini-cli", "6909a327-fd15-4e5d-a4b9-86fd2c64e958"): (3, None, got[("gemini-cli", "6909a327-fd15-4e5d-a4b9-86fd2c64e958")][2]),
        # Continue: the index gives two files their creation time.
        ("continue", "38136baa-bbb5-4b2f-be89-6c0b1cc0bfd5"): (2, "/Users/dimitrijagjoshev/Documents/training/AI_Test",
                                                              "2024-09-29T07:52:47.199000+00:00"),
        ("continue", "5e94e44e-e345-4141-95d7-e94a257e550d"): (4, "/Users/dimitrijagjoshev/Documents/training/AI_Test",
                                                              "2024-11-02T19:11:31.359000+00:00"),
        ("continue", "3dfacc9e-042b-44bd-ae17-fe4ee14e70af"): (8, "/workspaces/ai-coding-agent", None),
        # One typed task, 46 tool calls with their results, 8 answers, 47
        # notes of the editor's state that Cline sent; the UI log's first time.
        ("cline", "1769053680585"): (148, None, "2026-01-22T03:48:00.628000+00:00"),
    }
    assert all(created for (source, _), (_, _, created) in got.items() if source == "gemini-cli")
    # The hook-only transcript, and the two Codex rollouts that hold only the
    # agent's preambles, are said out loud.
    assert p.stderr.splitlines() == [
        "⚠ warn: claude-code-cli: 1 file gave no session",
        "⚠ warn: codex-cli: 2 files gave no session",
    ]
