"""Builds home folders full of chat stores for the end-to-end tests.

Everything is synthetic and small, except where a test needs volume (a big
database to interrupt) or damage (a database that fails part-way, which also
fails for root, unlike permission tricks).
"""

import json
import os
import sqlite3
from pathlib import Path


def write_json(path, value):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value), encoding="utf-8")
    return path


def write_state_db(path, rows):
    """A state.vscdb with the editors' ItemTable schema, values as blobs."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists():
        path.unlink()
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
    con.executemany(
        "INSERT INTO ItemTable (key, value) VALUES (?, ?)",
        ((key, (value if isinstance(value, str) else json.dumps(value)).encode("utf-8")) for key, value in rows),
    )
    con.commit()
    con.close()
    return path


def damage_tail(path, fraction=0.6):
    """Overwrites the file from `fraction` of its size on with junk, so that
    reading its rows fails after the first ones."""
    size = os.path.getsize(path)
    start = int(size * fraction)
    with open(path, "r+b") as f:
        f.seek(start)
        f.write(b"\xa5" * (size - start))


def write_damaged_db(path, key_prefix, rows=300):
    rows = [(f"{key_prefix}.{i}", {"requests": [{"message": "x" * 1500}]}) for i in range(rows)]
    write_state_db(path, rows)
    damage_tail(path)
    return Path(path)


def copilot_session(session_id, pairs):
    return {
        "sessionId": session_id,
        "requests": [
            {"message": q, "response": a, "timestamp": 1700000000000 + i * 1000} for i, (q, a) in enumerate(pairs)
        ],
    }


def cline_task(tasks_dir, task_id, messages):
    task = Path(tasks_dir) / task_id
    write_json(task / "task_metadata.json", {"task": messages[0][1][:40], "ts": 1700000100000})
    write_json(task / "api_conversation_history.json", [{"role": r, "content": t} for r, t in messages])


def continue_session(folder, session_id, title, messages):
    return write_json(
        Path(folder) / f"{session_id}.json",
        {
            "sessionId": session_id,
            "title": title,
            "workspaceDirectory": "/home/dev/app",
            "history": [{"message": {"role": r, "content": t}} for r, t in messages],
        },
    )


def claude_transcript(projects, project, session_id, messages):
    folder = Path(projects) / project
    folder.mkdir(parents=True, exist_ok=True)
    lines = [json.dumps({"type": "summary", "summary": "ignored"})]
    for i, (role, text) in enumerate(messages):
        lines.append(
            json.dumps(
                {
                    "type": role,
                    "timestamp": f"2024-05-01T10:00:{i:02d}Z",
                    "message": {"role": role, "content": [{"type": "text", "text": text}]},
                }
            )
        )
    (folder / f"{session_id}.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")


def vscode_user(home):
    return Path(home) / ".config" / "Code" / "User"


def cursor_user(home):
    return Path(home) / ".config" / "Cursor" / "User"


# What the full home holds, as the export flow should report it.
FULL = {
    # source key -> (sessions, turns) after de-duplication
    "summary": {
        "continue": (3, 7),
        "copilot-chat": (3, 10),
        "cline": (2, 5),
        "claude-code-cli": (2, 5),
        "cursor": (1, 4),
        "acme.chatbot": (1, 2),
    },
    # group key -> (editors cell, count, parser), in table order
    "groups": [
        ("Cline", "Cursor, VS Code", 2, "dedicated"),
        ("Continue", "VS Code", 1, "dedicated"),
        ("Cursor workspace DBs", "Cursor", 2, "workspace"),
        ("VS Code workspace DBs", "VS Code", 2, "workspace"),
        ("acme.chatbot", "VS Code", 1, "generic"),
    ],
}


def build_full_home(home):
    """VS Code and Cursor with workspace databases (one of Cursor's damaged),
    Cline in both editors, Continue in the extension and in ~/.continue, an
    unregistered chat-like extension folder, Claude Code transcripts, and a
    Gemini CLI folder whose database fails part-way."""
    home = Path(home)
    code = vscode_user(home)
    cursor = cursor_user(home)

    # VS Code workspace databases: three Copilot sessions over two workspaces.
    ws1 = code / "workspaceStorage" / "1a2b3c"
    write_state_db(
        ws1 / "state.vscdb",
        [
            ("workbench.view.explorer", {"open": True}),
            (
                "interactive.sessions",
                [
                    copilot_session("cp-1", [("How do I read a file?", "Use open()."), ("And write?", "Mode 'w'.")]),
                    copilot_session("cp-2", [("What is [bold]markup[/bold]?", "Tags in brackets.")]),
                ],
            ),
        ],
    )
    write_json(ws1 / "workspace.json", {"folder": "file:///home/dev/proj"})
    write_state_db(
        code / "workspaceStorage" / "4d5e6f" / "state.vscdb",
        [("chat.sessions", [copilot_session("cp-3", [("q1", "a1"), ("q2", "a2")])])],
    )
    (code / "workspaceStorage" / "no-db").mkdir(parents=True)

    # Cursor: one good workspace database and one damaged.
    write_state_db(
        cursor / "workspaceStorage" / "c0ffee" / "state.vscdb",
        [
            (
                "composer.composerData",
                {
                    "allComposers": [
                        {
                            "composerId": "cmp-1",
                            "name": "Refactor",
                            "conversation": [
                                {"type": 1, "text": "Refactor this"},
                                {"type": 2, "text": "Done"},
                                {"type": 1, "text": "Thanks"},
                                {"type": 2, "text": "You're welcome"},
                            ],
                        }
                    ]
                },
            )
        ],
    )
    write_damaged_db(cursor / "workspaceStorage" / "badbad" / "state.vscdb", "composer.composerData")

    # Cline in both editors.
    cline_task(
        code / "globalStorage" / "saoudrizwan.claude-dev" / "tasks",
        "1700000000001",
        [("user", "Fix the build"), ("assistant", "Fixed"), ("user", "Thanks")],
    )
    cline_task(
        cursor / "globalStorage" / "saoudrizwan.claude-dev" / "tasks",
        "1700000000002",
        [("user", "Add tests"), ("assistant", "Added")],
    )

    # Continue: two sessions in the extension; the home folder repeats one of
    # them (same id and turns) and adds one of its own.
    ext_sessions = code / "globalStorage" / "continue.continue" / "sessions"
    shared = [("user", "Explain closures"), ("assistant", "Functions with captured scope"), ("user", "ok")]
    continue_session(ext_sessions, "cont-1", "Closures", shared)
    continue_session(ext_sessions, "cont-2", "Loops", [("user", "for or while?"), ("assistant", "for")])
    home_sessions = home / ".continue" / "sessions"
    continue_session(home_sessions, "cont-1", "Closures (home copy)", shared)
    continue_session(
        home_sessions, "cont-home", "Home only", [("user", "Where am I?"), ("assistant", "In the home folder")]
    )

    # An unregistered extension whose folder looks chat-like.
    write_json(
        code / "globalStorage" / "acme.chatbot" / "history" / "chat-9.json",
        {"id": "acme-9", "messages": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "hello"}]},
    )
    # A registered generic extension with nothing chat-like: not a target.
    (code / "globalStorage" / "tabnine.tabnine-vscode").mkdir(parents=True)

    # Claude Code CLI transcripts.
    projects = home / ".claude" / "projects"
    claude_transcript(projects, "-home-dev-proj", "11111111-aaaa", [("user", "hello"), ("assistant", "hi there")])
    claude_transcript(
        projects, "-home-dev-proj", "22222222-bbbb", [("user", "run tests"), ("assistant", "passed"), ("user", "ty")]
    )

    # Gemini CLI: its folder is walked generically and holds a damaged database.
    write_damaged_db(home / ".gemini" / "tmp" / "state.vscdb", "chat.history")
    return home


def build_editor_only_home(home):
    """VS Code installed with one Copilot session, nothing else."""
    home = Path(home)
    write_state_db(
        vscode_user(home) / "workspaceStorage" / "aa11" / "state.vscdb",
        [("interactive.sessions", [copilot_session("solo", [("one", "two")])])],
    )
    return home


def build_big_home(home, databases=40, rows=400):
    """VS Code with many large workspace databases, so scanning takes a while."""
    home = Path(home)
    filler = "lorem ipsum " * 200
    for d in range(databases):
        write_state_db(
            vscode_user(home) / "workspaceStorage" / f"big{d:03d}" / "state.vscdb",
            [
                (f"interactive.sessions.{i}", [copilot_session(f"b{d}-{i}", [(filler, filler)] * 4)])
                for i in range(rows)
            ],
        )
    return home
