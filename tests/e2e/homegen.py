"""Builds home folders full of chat stores for the end-to-end tests.

Everything is synthetic and small, except where a test needs volume (a big
database to interrupt) or damage (a database that fails part-way, which also
fails for root, unlike permission tricks).
"""

import json
import os
import shutil
import sqlite3
from pathlib import Path


def write_json(path, value):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value), encoding="utf-8")
    return path


def write_state_db(path, rows, table="ItemTable"):
    """A state.vscdb with the editors' ItemTable schema, values as blobs; the
    rows go into `table`, which is made beside ItemTable when it differs."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists():
        path.unlink()
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
    if table != "ItemTable":
        con.execute(f"CREATE TABLE {table} (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
    con.executemany(
        f"INSERT INTO {table} (key, value) VALUES (?, ?)",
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


def claude_transcript(projects, project, session_id, messages, start="2024-05-01T10:00"):
    """One transcript; message i is stamped `start` and i seconds (UTC), or
    not at all when start is None."""
    folder = Path(projects) / project
    folder.mkdir(parents=True, exist_ok=True)
    lines = [json.dumps({"type": "summary", "summary": "ignored"})]
    for i, (role, text) in enumerate(messages):
        line = {"type": role, "message": {"role": role, "content": [{"type": "text", "text": text}]}}
        if start is not None:
            line["timestamp"] = f"{start}:{i:02d}Z"
        lines.append(json.dumps(line))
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
        ("Continue", "Home folder, VS Code", 2, "dedicated"),
        ("Cursor workspace DBs", "Cursor", 2, "workspace"),
        ("VS Code workspace DBs", "VS Code", 2, "workspace"),
        ("acme.chatbot", "VS Code", 1, "generic"),
    ],
}


def build_full_home(home):
    """VS Code and Cursor with workspace databases (one of Cursor's damaged),
    Cline in both editors, Continue in the extension and in ~/.continue, an
    unregistered chat-like extension folder, Claude Code transcripts, and a
    Gemini CLI folder whose chats cannot be listed."""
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

    # Gemini CLI: where its project folders should be stands a file, so its
    # reader fails and costs only this agent.
    (home / ".gemini").mkdir()
    (home / ".gemini" / "tmp").write_text("not a folder", encoding="utf-8")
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


# Stores that current editor versions write.


def copilot_stored_session(session_id, pairs, title=None, model="copilot/gpt-4.1", start=1755734640000):
    """A session as VS Code keeps it in chatSessions/<id>.json: the shape of
    its "Export Chat" files plus the stored session's own members."""
    requests = []
    for i, (q, a) in enumerate(pairs):
        requests.append(
            {
                "requestId": f"request_{session_id}_{i}",
                "message": {"parts": [{"range": {"start": 0, "endExclusive": len(q)}, "text": q, "kind": "text"}], "text": q},
                "variableData": {"variables": []},
                "response": [
                    {"value": a, "supportThemeIcons": False, "supportHtml": False},
                    {"kind": "codeblockUri", "uri": {"scheme": "file", "path": "/src/app.ts"}},
                ],
                "result": {"timings": {"firstProgress": 678, "totalElapsed": 709}, "metadata": {"toolCallRounds": []}},
                "modelId": model,
                "timestamp": start + i * 1000,
            }
        )
    session = {
        "version": 3,
        "requesterUsername": "dev",
        "responderUsername": "GitHub Copilot",
        "initialLocation": "panel",
        "sessionId": session_id,
        "creationDate": start,
        "requests": requests,
    }
    if title is not None:
        session["customTitle"] = title
    return session


def write_session_log(path, session):
    """The same session as a mutation log (<id>.jsonl): the session without
    requests first, then each request appended with an empty response, the
    response set afterwards, a cut-back append and a deletion on the way."""
    session = json.loads(json.dumps(session))
    requests = session.pop("requests")
    title = session.pop("customTitle", None)
    lines = [{"kind": 0, "v": {**session, "requests": []}}]
    for i, request in enumerate(requests):
        response = request["response"]
        lines.append({"kind": 2, "k": ["requests"], "v": [{**request, "response": []}]})
        if i == 0:
            # A request sent and withdrawn: appended, then cut off again.
            lines.append({"kind": 2, "k": ["requests"], "v": [{"message": {"text": "withdrawn", "parts": []}}]})
            lines.append({"kind": 2, "k": ["requests"], "i": 1, "v": []})
        lines.append({"kind": 1, "k": ["requests", i, "response"], "v": response})
    lines.append({"kind": 1, "k": ["inputState"], "v": {"draft": "unsent text"}})
    lines.append({"kind": 3, "k": ["inputState"]})
    if title is not None:
        lines.append({"kind": 1, "k": ["customTitle"], "v": title})
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(json.dumps(line) + "\n" for line in lines), encoding="utf-8")
    return path


def write_global_db(path, rows):
    """A global state.vscdb with ItemTable and cursorDiskKV, values as blobs."""
    return write_state_db(path, rows, table="cursorDiskKV")


def composer_rows(composer_id, name, messages, bubble_ids=None, created=1735689600000):
    """The rows of one composer in the current layout: a composerData row
    whose headers list the bubbles, and one bubbleId row per message. The
    bubble ids are chosen so that key order differs from message order."""
    ids = bubble_ids or [f"{(7 * i + 3) % 10:02d}-{i}" for i in range(len(messages))]
    headers = [{"bubbleId": b, "type": 1 if role == "user" else 2} for b, (role, _) in zip(ids, messages)]
    rows = [
        (
            f"composerData:{composer_id}",
            {"_v": 3, "composerId": composer_id, "name": name, "createdAt": created, "conversation": [],
             "fullConversationHeadersOnly": headers, "status": "completed"},
        )
    ]
    for i, (b, (role, text)) in enumerate(zip(ids, messages)):
        rows.append(
            (
                f"bubbleId:{composer_id}:{b}",
                {"_v": 3, "bubbleId": b, "type": 1 if role == "user" else 2, "text": text,
                 "createdAt": created + (i + 1) * 1000, "richText": json.dumps({"root": {"children": []}}),
                 "context": {"fileSelections": []}, "toolResults": []},
            )
        )
    return rows


def windsurf_user(home):
    return Path(home) / ".config" / "Windsurf" / "User"


# What the home of build_current_home holds once the export de-duplicates.
CURRENT = {
    # session id -> (source, editor, title, [(role, text), ...])
    "sessions": {
        "both-1": ("copilot-chat", "vscode", None, [("user", "How do I read a file?"), ("assistant", "Use open().")]),
        "file-1": ("copilot-chat", "vscode", "Stored as a file",
                   [("user", "What changed in 1.90?"), ("assistant", "Sessions moved to files."),
                    ("user", "Since when?"), ("assistant", "Mid 2024.")]),
        "log-1": ("copilot-chat", "vscode", "Kept as a log",
                  [("user", "Explain the log"), ("assistant", "Each line changes the session."),
                   ("user", "And the first?"), ("assistant", "It holds the whole session.")]),
        "empty-win": ("copilot-chat", "vscode", "dev", [("user", "No folder open"), ("assistant", "Still saved.")]),
        "cmp-both": ("cursor", "cursor", "Refactor",
                     [("user", "Refactor this"), ("assistant", "Done"), ("user", "Thanks"),
                      ("assistant", "You're welcome")]),
        "cmp-new": ("cursor", "cursor", "Add caching",
                    [("user", "Add a cache"), ("assistant", "Added an LRU cache."), ("user", "Size?"),
                     ("assistant", "128 entries.")]),
        "wind-1": ("cursor", "windsurf", "Cascade chat", [("user", "Hi Cascade"), ("assistant", "Hello")]),
    },
    # group key -> (editors cell, count, parser), in table order
    "groups": [
        ("Cursor composer DB", "Cursor", 1, "dedicated"),
        ("Cursor workspace DBs", "Cursor", 1, "workspace"),
        ("GitHub Copilot Chat", "VS Code", 1, "dedicated"),
        ("VS Code workspace DBs", "VS Code", 2, "workspace"),
        ("Windsurf composer DB", "Windsurf", 1, "dedicated"),
    ],
}


def build_current_home(home):
    """VS Code and Cursor as before 2025 and as now, side by side: a
    conversation kept in both an old and a new store must come out once.

    VS Code: a workspace database holding session both-1, whose folder also
    holds both-1 as a session file and file-1 as a file only; a workspace
    with no database holding log-1 as a mutation log; a window without a
    folder. Cursor: a workspace database with composer cmp-both inline, and
    the global database with cmp-both and cmp-new in the current layout (one
    bubble missing from the headers list is kept after them). Windsurf: a
    global database only."""
    home = Path(home)
    code = vscode_user(home)
    cursor = cursor_user(home)
    s = CURRENT["sessions"]

    ws = code / "workspaceStorage" / "5e6f7a"
    write_json(ws / "workspace.json", {"folder": "file:///home/dev/app"})
    write_state_db(ws / "state.vscdb",
                   [("interactive.sessions", [copilot_session("both-1", [("How do I read a file?", "Use open().")])])])
    write_json(ws / "chatSessions" / "both-1.json", copilot_stored_session("both-1", [("How do I read a file?", "Use open().")]))
    write_json(
        ws / "chatSessions" / "file-1.json",
        copilot_stored_session("file-1", [("What changed in 1.90?", "Sessions moved to files."), ("Since when?", "Mid 2024.")],
                               title="Stored as a file"),
    )
    write_session_log(
        code / "workspaceStorage" / "8b9c0d" / "chatSessions" / "log-1.jsonl",
        copilot_stored_session("log-1", [("Explain the log", "Each line changes the session."),
                                         ("And the first?", "It holds the whole session.")], title="Kept as a log"),
    )
    write_json(code / "workspaceStorage" / "8b9c0d" / "workspace.json", {"folder": "file:///home/dev/notes"})
    write_json(
        code / "globalStorage" / "emptyWindowChatSessions" / "empty-win.json",
        copilot_stored_session("empty-win", [("No folder open", "Still saved.")]),
    )

    write_state_db(
        cursor / "workspaceStorage" / "c0ffee" / "state.vscdb",
        [
            (
                "composer.composerData",
                {"allComposers": [{"composerId": "cmp-both", "name": "Refactor", "conversation": [
                    {"type": 1, "text": "Refactor this"}, {"type": 2, "text": "Done"},
                    {"type": 1, "text": "Thanks"}, {"type": 2, "text": "You're welcome"}]}]},
            )
        ],
    )
    new_rows = composer_rows("cmp-new", "Add caching", s["cmp-new"][3])
    # The last bubble is left out of the headers list; it is still read, after the others.
    composer_data = new_rows[0][1]
    composer_data["fullConversationHeadersOnly"] = composer_data["fullConversationHeadersOnly"][:-1]
    write_global_db(
        cursor / "globalStorage" / "state.vscdb",
        composer_rows("cmp-both", "Refactor", s["cmp-both"][3])
        + new_rows
        + [("agentKv:blob:9f8e", {"state": "x" * 2000}), ("composerData:empty", {"name": "never used"})],
    )
    write_global_db(windsurf_user(home) / "globalStorage" / "state.vscdb",
                    composer_rows("wind-1", "Cascade chat", s["wind-1"][3]))
    return home


def fake_secrets():
    """Realistic fake secrets by rule name, put together from pieces so that
    the repository itself holds nothing a secret scanner would flag."""
    fill = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8cF0"

    def chars(n):
        return "".join(fill[(i * 7 + n) % len(fill)] for i in range(n))

    b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    body = "".join(b64[(i * 11) % 64] for i in range(64))
    return {
        "aws-access-key": "AK" + "IA" + "IOSFODNN7" + "EXAMPLE",
        "google-api-key": "AI" + "za" + chars(35),
        "github-token": "gh" + "p_" + chars(36),
        "gitlab-token": "gl" + "pat-" + chars(20),
        "anthropic-key": "sk-" + "ant-" + "api03-" + chars(93) + "AA",
        "openai-key": "sk-" + "proj-" + chars(48),
        "huggingface-token": "h" + "f_" + chars(34),
        "slack-token": "xo" + "xb-" + "1234567890-" + chars(24),
        "stripe-key": "sk" + "_live_" + chars(24),
        "sendgrid-key": "S" + "G." + chars(22) + "." + chars(43),
        "npm-token": "np" + "m_" + chars(36),
        "jwt": "ey" + "JhbGciOiJIUzI1NiJ9." + "ey" + "JzdWIiOiIxMjMifQ." + chars(43),
        "private-key": "-----BEGIN " + "RSA PRIVATE KEY-----\n" + body + "\n" + body + "\n-----END RSA PRIVATE KEY-----",
        "url-password": "Pw0rd" + chars(11),
        "password-assignment": chars(28),
    }


def secret_sentences():
    """One sentence per fake secret, the way it turns up in a transcript."""
    s = fake_secrets()
    return [
        f"export AWS_ACCESS_KEY_ID={s['aws-access-key']}",
        f"curl 'https://maps.example.com/api?key={s['google-api-key']}'",
        f"git push https://x:{s['github-token']}@github.com/o/r.git",
        f"PRIVATE-TOKEN: {s['gitlab-token']}",
        f"ANTHROPIC_API_KEY={s['anthropic-key']}",
        f"client = OpenAI(api_key=\"{s['openai-key']}\")",
        f"huggingface-cli login --token {s['huggingface-token']}",
        f"SLACK_BOT_TOKEN={s['slack-token']}",
        f"stripe.api_key = '{s['stripe-key']}'",
        f"SENDGRID_API_KEY={s['sendgrid-key']}",
        f"//registry.npmjs.org/:_authToken={s['npm-token']}",
        f"Authorization: Bearer {s['jwt']}",
        f"cat ~/.ssh/id_rsa\n{s['private-key']}",
        f"DATABASE_URL=postgres://admin:{s['url-password']}@db.internal:5432/app",
        f"DB_PASSWORD={s['password-assignment']}",
    ]


def build_secrets_home(home):
    """The full home, plus transcripts and a Cline task that carry every fake
    secret, next to look-alikes: a git SHA, a UUID and an inline image."""
    home = build_full_home(home)
    sentences = secret_sentences()
    projects = Path(home) / ".claude" / "projects"
    look_alikes = (
        "commit 3f786850e387550fdab836ed7e6dc881de23001b, session 550e8400-e29b-41d4-a716-446655440000, "
        "![shot](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==)"
    )
    messages = []
    for sentence in sentences:
        messages += [("user", "Why does this fail?\n" + sentence), ("assistant", "Rotate it. " + look_alikes)]
    claude_transcript(projects, "-home-dev-secrets", "33333333-cccc", messages)
    cline_task(
        vscode_user(home) / "globalStorage" / "saoudrizwan.claude-dev" / "tasks",
        "1700000000003",
        [("user", "read .env"), ("assistant", "\n".join(sentences))],
    )
    return home


def copy_tree(source, target):
    """Copies a file or a whole folder to target, making its parents."""
    source, target = Path(source), Path(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    if source.is_dir():
        shutil.copytree(source, target)
    else:
        shutil.copyfile(source, target)
    return target


def jsonl(path, lines):
    """Writes one JSON object per line."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(json.dumps(line) + "\n" for line in lines), encoding="utf-8")
    return path


def build_every_store_home(home):
    """One home holding every store kind at once, each in the shape its tool
    writes today: VS Code chat sessions with their index, Continue's home
    folder beside VS Code (and no Continue extension), Claude Code with tool
    calls, injected text, local commands, a compaction and a subagent, a
    Codex rollout, a Gemini CLI chat in JSON Lines with a prompt log whose
    chat file is gone, Windsurf composers in the global database named by a
    workspace, and a Cursor workspace naming composers of a global database
    that is missing."""
    home = Path(home)
    code = vscode_user(home)

    ws = code / "workspaceStorage" / "ab12"
    write_json(ws / "workspace.json", {"folder": "file:///home/dev/my%20repo"})
    write_state_db(ws / "state.vscdb", [
        ("chat.ChatSessionStore.index",
         {"version": 1, "entries": {"vs-1": {"sessionId": "vs-1", "title": "Index title", "isEmpty": False}}}),
    ])
    session = copilot_stored_session("vs-1", [("Why is CI red?", "A flaky test.")])
    session["creationDate"] = 1755734500000  # created before its first request
    write_json(ws / "chatSessions" / "vs-1.json", session)

    cont = home / ".continue" / "sessions"
    write_json(cont / "sessions.json", [
        {"sessionId": "c-old", "title": "Indexed title", "dateCreated": "1714557600000", "workspaceDirectory": ""},
    ])
    write_json(cont / "c-old.json",
               {"sessionId": "c-old", "history": [{"message": {"role": "user", "content": "old question"}},
                                                  {"message": {"role": "assistant", "content": "old answer"}}]})
    write_json(cont / "c-new.json",
               {"sessionId": "c-new", "title": "New shape", "dateCreated": "1735689600000",
                "workspaceDirectory": "file:///home/dev/my%20repo",
                "history": [{"message": {"role": "user", "content": [{"type": "text", "text": "1+1"}]}},
                            {"message": {"role": "assistant", "content": "2"}}]})

    project = home / ".claude" / "projects" / "-home-dev-my-app-worktrees"
    cwd = "/home/dev/my-app worktrees"
    base = {"cwd": cwd, "sessionId": "cc-1", "version": "2.1.300"}
    stamp = lambda i: f"2026-03-01T10:00:{i:02d}Z"  # noqa: E731
    jsonl(project / "cc-1.jsonl", [
        {"type": "mode", "mode": "normal"},
        {**base, "type": "user", "isMeta": True, "timestamp": stamp(0),
         "message": {"role": "user", "content": "<local-command-caveat>Caveat</local-command-caveat>"}},
        {**base, "type": "user", "timestamp": stamp(1),
         "message": {"role": "user", "content": "<command-name>/model</command-name>\n<command-args>opus</command-args>"}},
        {**base, "type": "user", "timestamp": stamp(2),
         "message": {"role": "user", "content": "<local-command-stdout>Set model to \u001b[1mOpus\u001b[22m</local-command-stdout>"}},
        {**base, "type": "user", "timestamp": stamp(3), "message": {"role": "user", "content": "List the files"}},
        {**base, "type": "assistant", "timestamp": stamp(4),
         "message": {"role": "assistant", "model": "claude-opus-5", "content": [
             {"type": "text", "text": "Listing."},
             {"type": "tool_use", "id": "t1", "name": "Bash", "input": {"command": "ls", "description": "list"}}]}},
        {**base, "type": "user", "timestamp": stamp(5), "message": {"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": "t1", "content": "\u001b[34ma.txt\u001b[0m"}]}},
        {**base, "type": "user", "isCompactSummary": True, "timestamp": stamp(6),
         "message": {"role": "user", "content": "This session is being continued from a previous conversation."}},
        {**base, "type": "hologram", "timestamp": stamp(7)},
        {**base, "type": "assistant", "timestamp": stamp(8),
         "message": {"role": "assistant", "model": "claude-opus-5", "content": [{"type": "text", "text": "One file."}]}},
        {"type": "ai-title", "aiTitle": "Listing files"},
    ])
    jsonl(project / "cc-1" / "subagents" / "agent-a1.jsonl", [
        {**base, "type": "user", "isSidechain": True, "timestamp": stamp(10),
         "message": {"role": "user", "content": "Review the listing"}},
        {**base, "type": "assistant", "isSidechain": True, "timestamp": stamp(11),
         "message": {"role": "assistant", "model": "claude-sonnet-5", "content": [{"type": "text", "text": "Looks fine"}]}},
    ])
    write_json(project / "cc-1" / "subagents" / "agent-a1.meta.json",
               {"agentType": "code-reviewer", "description": "Review the listing"})

    jsonl(home / ".codex" / "sessions" / "2026" / "03" / "02" / "rollout-2026-03-02T09-00-00-cx-1.jsonl", [
        {"timestamp": "2026-03-02T09:00:00.000Z", "type": "session_meta",
         "payload": {"id": "cx-1", "timestamp": "2026-03-02T08:59:58.000Z", "cwd": "/home/dev/codex-app"}},
        {"timestamp": "2026-03-02T09:00:01.000Z", "type": "turn_context", "payload": {"cwd": "/home/dev/codex-app", "model": "gpt-5.5"}},
        {"timestamp": "2026-03-02T09:00:02.000Z", "type": "response_item",
         "payload": {"type": "message", "role": "user",
                     "content": [{"type": "input_text", "text": "<environment_context>\n<cwd>/x</cwd>\n</environment_context>"}]}},
        {"timestamp": "2026-03-02T09:00:03.000Z", "type": "response_item",
         "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Run the tests"}]}},
        {"timestamp": "2026-03-02T09:00:04.000Z", "type": "response_item",
         "payload": {"type": "function_call", "name": "shell", "call_id": "c1",
                     "arguments": json.dumps({"command": ["pytest", "-q"]})}},
        {"timestamp": "2026-03-02T09:00:05.000Z", "type": "response_item",
         "payload": {"type": "function_call_output", "call_id": "c1", "output": "3 passed"}},
        {"timestamp": "2026-03-02T09:00:06.000Z", "type": "response_item",
         "payload": {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "All green."}]}},
        {"timestamp": "2026-03-02T09:00:07.000Z", "type": "response_item",
         "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "<turn_aborted>"}]}},
    ])

    gemini = home / ".gemini"
    write_json(gemini / "projects.json", {"projects": {"/home/dev/gem": "gem"}})
    chat = gemini / "tmp" / "gem" / "chats" / "session-2026-03-03T10-00-gm1.jsonl"
    jsonl(chat, [
        {"sessionId": "gm-1", "projectHash": "abc", "startTime": "2026-03-03T10:00:00.000Z",
         "lastUpdated": "2026-03-03T10:00:00.000Z", "kind": "main"},
        {"id": "m1", "timestamp": "2026-03-03T10:00:01.000Z", "type": "user", "content": [{"text": "Read the README"}]},
        {"id": "m2", "timestamp": "2026-03-03T10:00:02.000Z", "type": "gemini", "content": "Reading it.",
         "model": "gemini-3-pro"},
        {"id": "m3", "timestamp": "2026-03-03T10:00:03.000Z", "type": "info", "content": "Request cancelled."},
        {"id": "m2", "timestamp": "2026-03-03T10:00:02.000Z", "type": "gemini", "content": "Reading it.",
         "model": "gemini-3-pro",
         "toolCalls": [{"id": "tc1", "name": "read_file", "args": {"absolute_path": "/home/dev/gem/README.md"},
                        "result": [{"functionResponse": {"id": "tc1", "name": "read_file",
                                                         "response": {"output": "# Gem"}}}],
                        "status": "success"}]},
        {"$set": {"lastUpdated": "2026-03-03T10:05:00.000Z"}},
    ])
    write_json(gemini / "tmp" / "gem" / "logs.json", [
        {"sessionId": "gm-1", "messageId": 0, "type": "user", "message": "Read the README",
         "timestamp": "2026-03-03T10:00:01.000Z"},
        {"sessionId": "gone-1", "messageId": 0, "type": "user", "message": "A prompt whose chat is gone",
         "timestamp": "2026-02-01T08:00:00.000Z"},
        {"sessionId": "gone-1", "messageId": 1, "type": "user", "message": "And its second prompt",
         "timestamp": "2026-02-01T08:01:00.000Z"},
    ])

    surf = windsurf_user(home)
    write_json(surf / "workspaceStorage" / "w1" / "workspace.json", {"folder": "file:///home/dev/surf"})
    write_state_db(surf / "workspaceStorage" / "w1" / "state.vscdb",
                   [("composer.composerData", {"allComposers": [{"composerId": "wind-2", "name": "Surfing"}]})])
    write_global_db(surf / "globalStorage" / "state.vscdb",
                    composer_rows("wind-2", "Surfing", [("user", "Catch a wave"), ("assistant", "Caught")]))

    cur = cursor_user(home)
    write_json(cur / "workspaceStorage" / "c9" / "workspace.json", {"folder": "file:///home/dev/cursed"})
    write_state_db(cur / "workspaceStorage" / "c9" / "state.vscdb",
                   [("composer.composerData", {"allComposers": [{"composerId": "far-1"}, {"composerId": "far-2"}]})])
    return cur / "globalStorage" / "state.vscdb"
