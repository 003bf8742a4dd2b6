#!/usr/bin/python3
"""Builds a home folder with years of AI-assistant history, for the export
benchmark: editor workspace databases with Copilot Chat and Cursor data
(beside the editor state that no chat reader wants), Cline and Roo Code
task folders, Continue sessions, Claude Code transcripts, other agents'
JSON files and inline images.

The same seed and size always give the same files. Sizes are shares of the
target total; no single database row or file is larger than a few tens of
megabytes, as in real stores, so that reading one row or file at a time is
possible.

    homegen_big.py --size 2G --seed 1 --out /tmp/quorvel-bench/home
"""

import argparse
import base64
import json
import os
import random
import shutil
import sqlite3
import sys
from pathlib import Path

VERSION = "1"  # bump when the shape changes, so that cached homes are rebuilt

MB = 1 << 20

# Share of the total size per store.
SHARES = {
    "vscode_db": 0.30,
    "cursor_db": 0.20,
    "copilot_global": 0.03,
    "cline": 0.10,
    "roo": 0.05,
    "continue_home": 0.03,
    "continue_ext": 0.005,
    "claude": 0.19,
    "gemini": 0.02,
    "codex": 0.02,
    "lmstudio": 0.015,
    "jan": 0.01,
    "zed": 0.01,
    "avante": 0.01,
}

VOCAB = (
    "the function returns a value when config is loaded please refactor this module so tests pass error handler "
    "async await promise types interface class struct vector map string parse json sqlite index query cache "
    "request response token stream buffer memory thread lock retry timeout deploy build lint format commit "
    "branch merge review über naïve résumé 日本語 café Zürich ½ — “quoted” 🙂"
).split()

CODE = [
    "```python\ndef load(path):\n    with open(path) as f:\n        return json.load(f)\n```",
    "```ts\nexport async function fetchUser(id: string): Promise<User> {\n  const r = await api.get(`/users/${id}`);\n  return r.data;\n}\n```",
    "```cpp\nfor (const auto& row : rows) {\n  if (!row.ok()) continue;\n  out.push_back(parse(row));\n}\n```",
    "```sh\nnpm run build && npm test -- --watch=false\n```",
    '```json\n{"compilerOptions": {"strict": true, "target": "es2022"}}\n```',
]


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        words = []
        n = 0
        while n < 3 * MB:
            if self.rng.random() < 0.004:
                w = "\n\n" + self.rng.choice(CODE) + "\n\n"
            else:
                w = self.rng.choice(VOCAB) + ("\n" if self.rng.random() < 0.03 else " ")
            words.append(w)
            n += len(w)
        self.pool = "".join(words)
        # Distinct images (random bytes stand in for pixels: only their
        # Base64 form and their bytes matter to the export).
        self.images = []
        for i in range(48):
            raw = b"\x89PNG\r\n\x1a\n" + self.rng.randbytes(self.rng.randint(8_000, 160_000))
            self.images.append(base64.b64encode(raw).decode("ascii"))
        self.counter = 0

    def text(self, n):
        n = max(1, int(n))
        if n >= len(self.pool):
            return (self.pool * (n // len(self.pool) + 1))[:n]
        start = self.rng.randrange(len(self.pool) - n)
        return self.pool[start : start + n]

    def size(self, mean):
        # Long-tailed: most messages short, a few very long.
        return int(min(self.rng.expovariate(1.0 / mean), mean * 12)) + 8

    def image(self):
        return self.rng.choice(self.images)

    def uid(self, prefix=""):
        self.counter += 1
        return f"{prefix}{self.rng.getrandbits(64):016x}-{self.counter:06d}"

    def ts(self):
        return 1640995200000 + self.rng.randrange(3 * 365 * 86400) * 1000


def dump(value):
    return json.dumps(value, ensure_ascii=False)


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    data = dump(value).encode("utf-8")
    path.write_bytes(data)
    return len(data)


class Db:
    """A state.vscdb with the editors' ItemTable schema, values as blobs."""

    def __init__(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists():
            path.unlink()
        self.con = sqlite3.connect(path)
        self.con.execute("PRAGMA journal_mode=OFF")
        self.con.execute("PRAGMA synchronous=OFF")
        self.con.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
        self.bytes = 0

    def put(self, key, value):
        data = (value if isinstance(value, str) else dump(value)).encode("utf-8")
        self.con.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)", (key, data))
        self.bytes += len(data) + len(key)

    def close(self):
        self.con.commit()
        self.con.close()


# ---------------------------------------------------------------- editors


def copilot_request(g, with_image):
    ask = g.text(g.size(400))
    variables = [
        {
            "id": "vscode.implicit.viewport",
            "name": "file:app.ts",
            "value": {"uri": {"$mid": 1, "path": "/src/app.ts", "scheme": "file"}},
            "excerpt": g.text(g.size(1500)),
        }
    ]
    if with_image:
        variables.append({"id": "image", "name": "screenshot.png", "value": {"mimeType": "image/png", "data": g.image()}})
    return {
        "requestId": g.uid("request_"),
        "message": {"text": ask, "parts": [{"kind": "text", "text": ask}]},
        "variableData": {"variables": variables},
        "response": [{"value": g.text(g.size(1800)), "supportThemeIcons": False}, {"kind": "codeblockUri"}],
        "result": {
            "timings": {"firstProgress": 800, "totalElapsed": 5100},
            "metadata": {"modelId": "gpt-4.1", "toolCallRounds": [{"response": g.text(g.size(600))}]},
        },
        "followups": [],
        "isCanceled": False,
        "timestamp": g.ts(),
    }


def copilot_session(g, image_rate):
    n = g.rng.randint(1, 24)
    return {
        "version": 3,
        "sessionId": g.uid("sess-"),
        "requesterUsername": "dev",
        "creationDate": g.ts(),
        "requests": [copilot_request(g, g.rng.random() < image_rate) for _ in range(n)],
    }


def cursor_composer(g, image_rate):
    bubbles = []
    for b in range(g.rng.randint(2, 30)):
        text = g.text(g.size(900))
        bubble = {
            "type": b % 2 + 1,
            "bubbleId": g.uid("b"),
            "text": text,
            "richText": dump({"root": {"children": [{"text": text[:200]}]}}),
            "context": {"fileSelections": [{"uri": {"path": "/src/app.ts"}, "excerpt": g.text(g.size(800))}]},
            "timingInfo": {"clientStartTime": g.ts()},
        }
        if b % 2 == 0 and g.rng.random() < image_rate:
            bubble["attachments"] = [{"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": g.image()}}]
        bubbles.append(bubble)
    return {"composerId": g.uid("comp-"), "name": g.text(30), "createdAt": g.ts(), "conversation": bubbles}


def aichat_tab(g):
    bubbles = [
        {"type": "user" if b % 2 == 0 else "ai", "id": g.uid(), "text": g.text(g.size(700))}
        for b in range(g.rng.randint(2, 16))
    ]
    return {"tabId": g.uid("tab-"), "chatTitle": g.text(24), "bubbles": bubbles}


def editor_state_value(g, target):
    entries = []
    n = 0
    while n < target:
        e = {"resource": f"file:///src/{g.uid('m')}.ts", "state": g.text(min(4000, target - n + 10))}
        entries.append(e)
        n += len(e["state"]) + 60
    return {"entries": entries}


STATE_KEYS = [
    "memento/workbench.editors.files.textFileEditor",
    "workbench.explorer.treeViewState",
    "terminal.history.entries.commands",
    "memento/workbench.parts.editor",
    "scm.history.state",
    "debug.breakpoint",
    "workbench.search.history",
    "codelens/cache2",
]

ROW_LIMIT = 12 * MB  # largest chat row; sessions spill into further keys


def fill_chat_rows(db, g, budget, make_item, wrap, keys):
    """Puts items made by make_item into rows of at most ROW_LIMIT bytes,
    under keys[0], keys[1]... (then numbered), until budget is used."""
    used = 0
    row = 0
    while used < budget:
        items, size = [], 0
        while size < min(ROW_LIMIT, budget - used) or not items:
            item = make_item()
            items.append(item)
            size += len(dump(item))
        key = keys[row] if row < len(keys) else f"{keys[-1]}.{row}"
        db.put(key, wrap(items))
        used += size
        row += 1


def fill_state_rows(db, g, budget):
    used, i = 0, 0
    while used < budget:
        size = min(budget - used, int(g.rng.uniform(0.2, 6) * MB))
        db.put(f"{STATE_KEYS[i % len(STATE_KEYS)]}.{i}", editor_state_value(g, size))
        used += size
        i += 1


def workspace_sizes(g, total):
    """A few large workspaces and many small ones."""
    sizes = []
    left = total
    big = [0.35, 0.2, 0.1]
    for share in big:
        if total * share > 2 * MB:
            sizes.append(total * share)
            left -= total * share
    while left > 0:
        s = min(left, g.rng.uniform(0.3, 12) * MB)
        sizes.append(s)
        left -= s
    return sizes


def build_editor(g, user, budget, cursor):
    ws_root = user / "workspaceStorage"
    for i, size in enumerate(workspace_sizes(g, budget)):
        folder = ws_root / f"{g.rng.getrandbits(128):032x}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "workspace.json").write_text(dump({"folder": f"file:///home/dev/project-{i}"}))
        db = Db(folder / "state.vscdb")
        chat = size * 0.5
        if cursor:
            fill_chat_rows(db, g, chat * 0.6, lambda: cursor_composer(g, 0.05), lambda xs: {"allComposers": xs},
                           ["composer.composerData"])
            fill_chat_rows(db, g, chat * 0.25, lambda: aichat_tab(g), lambda xs: {"tabs": xs},
                           ["workbench.panel.aichat.view.aichat.chatdata"])
            fill_chat_rows(db, g, chat * 0.15, lambda: copilot_session(g, 0.02), lambda xs: xs,
                           ["interactive.sessions"])
        else:
            fill_chat_rows(db, g, chat, lambda: copilot_session(g, 0.03), lambda xs: xs,
                           ["interactive.sessions", "memento/interactive-session"])
        fill_state_rows(db, g, size - chat)
        db.close()


def build_copilot_global(g, user, budget):
    folder = user / "globalStorage" / "github.copilot-chat"
    used, i = 0, 0
    while used < budget:
        # Embedding caches: big JSON with nothing chat-like.
        n = int(min(budget - used, g.rng.uniform(1, 8) * MB) / 24) + 1
        value = {"model": "text-embedding-3-small", "entries": [[round(g.rng.random(), 6) for _ in range(64)] for _ in range(n // 64 + 1)]}
        used += write_json(folder / "embeddings" / f"cache-{i}.json", value)
        i += 1


def cline_message(g, role, image_rate):
    content = [{"type": "text", "text": g.text(g.size(1200))}]
    if role == "user" and g.rng.random() < image_rate:
        content.append({"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": g.image()}})
    if role == "assistant" and g.rng.random() < 0.5:
        content.append({"type": "tool_use", "id": g.uid("toolu_"), "name": "read_file", "input": {"path": "src/app.ts"}})
    return {"role": role, "content": content}


def build_cline(g, tasks, budget):
    used = 0
    while used < budget:
        task = tasks / str(g.ts() + g.rng.randrange(1000))
        msgs = [cline_message(g, "user" if i % 2 == 0 else "assistant", 0.03) for i in range(g.rng.randint(2, 40))]
        used += write_json(task / "api_conversation_history.json", msgs)
        ui = [{"ts": g.ts(), "type": "say", "say": "text", "text": m["content"][0]["text"]} for m in msgs]
        used += write_json(task / "ui_messages.json", ui)
        used += write_json(task / "task_metadata.json", {"task": msgs[0]["content"][0]["text"][:60], "ts": g.ts(),
                                                        "files_in_context": [{"path": "src/app.ts"}]})


def continue_session(g):
    history = []
    for i in range(g.rng.randint(2, 30)):
        history.append({
            "message": {"role": "user" if i % 2 == 0 else "assistant", "content": g.text(g.size(1000))},
            "contextItems": [{"name": "app.ts", "content": g.text(g.size(500))}] if i % 2 == 0 else [],
        })
    return {"sessionId": g.uid("cont-"), "title": g.text(30), "workspaceDirectory": "/home/dev/app",
            "history": history, "dateCreated": str(g.ts())}


def build_continue(g, folder, budget, reuse=None):
    used = 0
    while used < budget:
        s = continue_session(g)
        used += write_json(folder / f"{s['sessionId']}.json", s)
        if reuse is not None and g.rng.random() < 0.3:
            reuse.append(s)
    return used


# ---------------------------------------------------------------- agents


def claude_line(g, kind, session, parent):
    base = {"parentUuid": parent, "isSidechain": False, "userType": "external", "cwd": "/home/dev/app",
            "sessionId": session, "version": "1.0.51", "uuid": g.uid(), "timestamp": g.ts()}
    if kind == "user":
        content = g.text(g.size(500))
        if g.rng.random() < 0.02:
            content = [{"type": "text", "text": content},
                       {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": g.image()}}]
        base.update(type="user", message={"role": "user", "content": content})
    elif kind == "tool_result":
        base.update(type="user", message={"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": g.uid("toolu_"), "content": g.text(g.size(3000))}]},
            toolUseResult={"stdout": g.text(g.size(1000)), "stderr": ""})
    else:
        content = [{"type": "text", "text": g.text(g.size(1200))}]
        if g.rng.random() < 0.4:
            content.append({"type": "tool_use", "id": g.uid("toolu_"), "name": "Read",
                            "input": {"file_path": "/home/dev/app/src/app.ts"}})
        base.update(type="assistant", requestId=g.uid("req_"), message={
            "id": g.uid("msg_"), "type": "message", "role": "assistant", "model": "claude-sonnet-4", "content": content,
            "usage": {"input_tokens": g.rng.randint(10, 90000), "output_tokens": g.rng.randint(10, 4000)}})
    return dump(base)


def build_claude(g, projects, budget):
    used = 0
    p = 0
    while used < budget:
        folder = projects / f"-home-dev-project-{p}"
        folder.mkdir(parents=True, exist_ok=True)
        for _ in range(g.rng.randint(3, 40)):
            if used >= budget:
                break
            session = f"{g.rng.getrandbits(128):032x}"
            target = min(budget - used, int(min(g.rng.expovariate(1 / (1.5 * MB)), 30 * MB))) + 2000
            lines = [dump({"type": "summary", "summary": g.text(40), "leafUuid": g.uid()})]
            size, parent, i = 0, None, 0
            while size < target:
                kind = ("user", "assistant", "tool_result", "assistant")[i % 4]
                line = claude_line(g, kind, session, parent)
                lines.append(line)
                size += len(line) + 1
                i += 1
            data = ("\n".join(lines) + "\n").encode("utf-8")
            (folder / f"{session}.jsonl").write_bytes(data)
            used += len(data)
        p += 1


def build_gemini(g, root, budget):
    used = 0
    while used < budget:
        chats = root / f"{g.rng.getrandbits(256):064x}" / "chats"
        for _ in range(g.rng.randint(1, 20)):
            msgs = [{"id": g.uid(), "timestamp": "2025-06-01T10:00:00.000Z", "type": "user" if i % 2 == 0 else "gemini",
                     "content": g.text(g.size(900)), "model": "gemini-2.5-pro"} for i in range(g.rng.randint(2, 30))]
            used += write_json(chats / f"session-{g.uid()}.json", {"sessionId": g.uid(), "projectHash": "p",
                                                                    "startTime": "2025-06-01T10:00:00.000Z",
                                                                    "messages": msgs})


def build_codex(g, root, budget):
    used = 0
    while used < budget:
        folder = root / "2025" / f"{g.rng.randint(1, 12):02d}" / f"{g.rng.randint(1, 28):02d}"
        folder.mkdir(parents=True, exist_ok=True)
        sid = g.uid()
        lines = [dump({"timestamp": "2025-06-01T10:00:00.000Z", "type": "session_meta",
                       "payload": {"id": sid, "cwd": "/home/dev/app", "originator": "codex_cli_rs"}})]
        for i in range(g.rng.randint(2, 60)):
            role = "user" if i % 2 == 0 else "assistant"
            kind = "input_text" if role == "user" else "output_text"
            lines.append(dump({"timestamp": "2025-06-01T10:00:01.000Z", "type": "response_item",
                               "payload": {"type": "message", "role": role,
                                           "content": [{"type": kind, "text": g.text(g.size(1000))}]}}))
        data = ("\n".join(lines) + "\n").encode("utf-8")
        (folder / f"rollout-2025-06-01T10-00-00-{sid}.jsonl").write_bytes(data)
        used += len(data)


def build_messages_files(g, folder, budget, name, wrap):
    used = 0
    while used < budget:
        msgs = [{"role": "user" if i % 2 == 0 else "assistant", "content": g.text(g.size(900))}
                for i in range(g.rng.randint(2, 30))]
        used += write_json(folder / name(g), wrap(g, msgs))


# ---------------------------------------------------------------- main


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("B")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def build(home, total, seed):
    g = Gen(seed)
    b = {k: int(total * v) for k, v in SHARES.items()}
    code = home / ".config" / "Code" / "User"
    cursor = home / ".config" / "Cursor" / "User"
    build_editor(g, code, b["vscode_db"], cursor=False)
    build_editor(g, cursor, b["cursor_db"], cursor=True)
    build_copilot_global(g, code, b["copilot_global"])
    build_cline(g, code / "globalStorage" / "saoudrizwan.claude-dev" / "tasks", b["cline"])
    build_cline(g, cursor / "globalStorage" / "rooveterinaryinc.roo-cline" / "tasks", b["roo"])
    # Continue: the extension's folder and ~/.continue share some sessions.
    shared = []
    build_continue(g, code / "globalStorage" / "continue.continue" / "sessions", b["continue_ext"], shared)
    for s in shared:
        write_json(home / ".continue" / "sessions" / f"{s['sessionId']}.json", s)
    build_continue(g, home / ".continue" / "sessions", b["continue_home"])
    build_claude(g, home / ".claude" / "projects", b["claude"])
    build_gemini(g, home / ".gemini" / "tmp", b["gemini"])
    build_codex(g, home / ".codex" / "sessions", b["codex"])
    build_messages_files(g, home / ".cache" / "lm-studio" / "conversations", b["lmstudio"],
                         lambda g: f"{g.uid()}.conversation.json",
                         lambda g, m: {"name": g.text(20), "createdAt": g.ts(), "messages": m})
    build_messages_files(g, home / "jan" / "data" / "threads", b["jan"],
                         lambda g: f"jan_{g.uid()}/thread.json",
                         lambda g, m: {"id": g.uid("jan_"), "title": g.text(20), "messages": m})
    build_messages_files(g, home / ".config" / "zed" / "conversations", b["zed"],
                         lambda g: f"{g.uid()}.zed.json",
                         lambda g, m: {"id": g.uid(), "summary": g.text(20), "messages": m})
    build_messages_files(g, home / ".local" / "share" / "nvim" / "avante" / "history", b["avante"],
                         lambda g: f"{g.uid()}.json",
                         lambda g, m: {"title": g.text(20), "history": m})


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", default="2G", help="target total size, e.g. 200M or 2G")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True, help="the home folder to build (replaced)")
    args = ap.parse_args()
    total = parse_size(args.size)
    home = Path(args.out)
    stamp = home / ".homegen-stamp"
    want = f"{VERSION} {total} {args.seed}\n"
    if stamp.exists() and stamp.read_text() == want:
        print(f"reusing {home}", file=sys.stderr)
        return
    if home.exists():
        shutil.rmtree(home)
    home.mkdir(parents=True)
    build(home, total, args.seed)
    stamp.write_text(want)


if __name__ == "__main__":
    main()
