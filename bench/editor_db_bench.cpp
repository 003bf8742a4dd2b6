// Workspace databases: the Copilot Chat and Cursor readers over a large
// generated state.vscdb, next to the cost of copying the file and of
// stepping its rows with SQLite alone (and with every row parsed as JSON).
// Each phase runs in a child process so that its peak memory is its own.
//
//   editor_db_bench [megabytes]   (default 400; the database goes to /tmp)

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "security/scratch.h"
#include "sources/editors/copilot_chat.h"
#include "sources/editors/cursor.h"
#include "sources/editors/targets.h"
#include "sources/generic/generic.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Deterministic filler text built from a small vocabulary.
struct Words {
  unsigned state = 12345;
  // Each step advances a linear congruential state, picks a word from bits 16 and up, and follows
  // it with a space or, when (state >> 8) % 13 is 0, with a backslash and n, an escaped newline in
  // JSON; it stops once chars is reached, so it may pass it by one word and separator.
  std::string text(size_t chars) {
    static const char* vocab[] = {"the",   "function", "returns", "a",        "value", "when",    "config",
                                  "is",    "loaded",   "please",  "refactor", "this",  "module",  "so",
                                  "tests", "pass",     "über",    "naïve",    "error", "handler", "async",
                                  "await", "promise",  "types",   "résumé",   "日本"};
    std::string out;
    while (out.size() < chars) {
      state = state * 1103515245u + 12345u;
      out += vocab[(state >> 16) % (sizeof vocab / sizeof *vocab)];
      out += (state >> 8) % 13 == 0 ? "\\n" : " ";
    }
    return out;
  }
};

// A Copilot Chat row: sessions whose requests carry, besides the message and
// the answer, the bulk the real stores hold (references, tool rounds).
std::string copilot_value(Words& w, int row, int sessions, int requests) {
  // Each request carries the asked text twice, in message.text and in parts, plus a 1500-character
  // excerpt, a 1500-character response and a 1200-character tool-round response; with 4 sessions
  // of 10 requests a row holds 40 requests.
  std::string v = "[";
  for (int s = 0; s < sessions; ++s) {
    if (s) v += ",";
    v += R"({"version": 3, "sessionId": "sess-)" + std::to_string(row) + "-" + std::to_string(s) +
         R"(", "requesterUsername": "dev", "creationDate": 1718000000000, "requests": [)";
    for (int r = 0; r < requests; ++r) {
      if (r) v += ",";
      const std::string ask = w.text(500);
      v +=
          R"({"requestId": "request_)" + std::to_string(r) + R"(", "message": {"text": ")" + ask +
          R"(", "parts": [{"kind": "text", "text": ")" + ask + R"(", "range": {"start": 0, "endExclusive": 500}}]},)" +
          R"( "variableData": {"variables": [{"id": "vscode.implicit.viewport", "name": "file:app.ts", "value": {"uri": {"$mid": 1, "path": "/src/app.ts", "scheme": "file"}, "range": {"startLineNumber": 1, "endLineNumber": 80}}, "excerpt": ")" +
          w.text(1500) + R"("}]}, "response": [{"value": ")" + w.text(1500) +
          R"(", "supportThemeIcons": false}, {"kind": "codeblockUri", "uri": {"path": "/src/app.ts"}}],)" +
          R"( "result": {"timings": {"firstProgress": 812, "totalElapsed": 5120}, "metadata": {"modelId": "gpt-4.1", "toolCallRounds": [{"response": ")" +
          w.text(1200) + R"(", "toolCalls": [{"name": "read_file", "arguments": "{\"path\": \"/src/app.ts\"}"}]}]}},)" +
          R"( "followups": [], "isCanceled": false, "timestamp": )" + std::to_string(1718000000000LL + r * 60000LL) +
          "}";
    }
    v += "]}";
  }
  return v + "]";
}

// A Cursor composer row: bubbles with their text, the editor's rich-text
// state of the same text, and context that is not kept.
std::string cursor_value(Words& w, int row, int composers, int bubbles) {
  // Each bubble repeats its text in richText; type b % 2 + 1 makes bubbles alternate 1 and 2,
  // starting with 1.
  std::string v = R"({"allComposers": [)";
  for (int c = 0; c < composers; ++c) {
    if (c) v += ",";
    v += R"({"composerId": "comp-)" + std::to_string(row) + "-" + std::to_string(c) +
         R"(", "name": "Composer", "createdAt": 1718000000000, "conversation": [)";
    for (int b = 0; b < bubbles; ++b) {
      if (b) v += ",";
      const std::string text = w.text(900);
      v += R"({"type": )" + std::to_string(b % 2 + 1) + R"(, "bubbleId": "b)" + std::to_string(b) + R"(", "text": ")" +
           text + R"(", "richText": "{\"root\":{\"children\":[{\"text\":\")" + text +
           R"(\"}]}}", "context": {"fileSelections": [{"uri": {"path": "/src/app.ts"}, "excerpt": ")" + w.text(1200) +
           R"("}]}, "timingInfo": {"clientStartTime": 1718000000000}})";
    }
    v += "]}";
  }
  return v + "]}";
}

// Editor state no chat reader wants.
std::string other_value(Words& w) {
  std::string v = R"({"entries": [)";
  // Sixty entries of at least 3000 characters each, so one row exceeds 180000 bytes.
  for (int i = 0; i < 60; ++i) {
    if (i) v += ",";
    v += R"({"resource": "file:///src/module_)" + std::to_string(i) + R"(.ts", "state": ")" + w.text(3000) + "\"}";
  }
  return v + "]}";
}

size_t generate(const fs::path& db_path, size_t target_bytes) {
  fs::remove(db_path);
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)",
               nullptr, nullptr, nullptr);
  // All rows go into one transaction, committed after the loop.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &st, nullptr);
  Words w;
  size_t written = 0;
  for (int row = 0; written < target_bytes; ++row) {
    std::string key;
    std::string value;
    // Rows cycle through four kinds: Copilot sessions (4 x 10), composer data (4 x 12), chat data
    // (2 x 12) and unrelated editor state; row 5, for example, is composer.composerData.5.
    switch (row % 4) {
      case 0:
        key = "interactive.sessions." + std::to_string(row);
        value = copilot_value(w, row, 4, 10);
        break;
      case 1:
        key = "composer.composerData." + std::to_string(row);
        value = cursor_value(w, row, 4, 12);
        break;
      case 2:
        key = "workbench.panel.aichat.view.aichat.chatdata." + std::to_string(row);
        value = cursor_value(w, row, 2, 12);
        break;
      default:
        key = "workbench.editor.viewState." + std::to_string(row);
        value = other_value(w);
        break;
    }
    // Only key and value bytes are counted, the figure the loop stops on; the file also holds the
    // index the UNIQUE key creates, so its size differs.
    written += key.size() + value.size();
    // SQLITE_TRANSIENT has SQLite copy both buffers, since key and value are rebuilt for the next
    // row.
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return written;
}

struct Outcome {
  double seconds = 0;
  long sessions = 0;
  long turns = 0;
  long content_bytes = 0;
};

// Sums the turn count and content length over all sessions; an empty vector gives all zeros.
Outcome count(const std::vector<Session>& sessions) {
  Outcome o;
  o.sessions = static_cast<long>(sessions.size());
  for (const auto& s : sessions) {
    o.turns += static_cast<long>(s.turns.size());
    for (const auto& t : s.turns) o.content_bytes += static_cast<long>(t.content.size());
  }
  return o;
}

// Runs one phase in a child; prints its time, what it found and its peak
// resident memory.
void phase(const char* name, const std::function<Outcome()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // The child ends with _exit, which skips stdio flushing, so output buffered in the parent before
  // the fork is not printed twice.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = body();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Runs after the timing, so its cost is not counted in seconds.
    security::sweep_scratch();
    ssize_t n = write(fds[1], &o, sizeof o);
    _exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 1);
  }
  close(fds[1]);
  Outcome o;
  // A child that dies early leaves the pipe with no writer, so the read comes back short and the
  // phase reports failed; a non-zero or signalled exit does too.
  ssize_t n = read(fds[0], &o, sizeof o);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // ru_maxrss from wait4 is the child's own peak; Linux gives kibibytes, hence the division by
  // 1024.
  wait4(pid, &status, 0, &usage);
  if (n != static_cast<ssize_t>(sizeof o) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%-34s failed\n", name);
    return;
  }
  std::printf("%-34s %7.2f s  %6ld sessions %7ld turns %7.1f MB text  peak RSS %6.1f MB\n", name, o.seconds, o.sessions,
              o.turns, static_cast<double>(o.content_bytes) / 1e6, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // A size that does not parse gives 0; generate then writes no row, and the file holds just the
  // table.
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400;
  const fs::path root = fs::temp_directory_path() / "quorvel-editor-db-bench";
  const fs::path ws = root / "workspaceStorage" / "0f3c9a2b";
  fs::create_directories(ws);
  const fs::path db = ws / "state.vscdb";
  std::printf("generating %zu MB of rows into %s ...\n", megabytes, db.c_str());
  // The database is rebuilt on every run, in a child, so its time and peak are reported like the
  // other phases.
  phase("generate", [&] {
    generate(db, megabytes * 1000 * 1000);
    return Outcome{};
  });
  std::printf("database file: %.1f MB\n\n", static_cast<double>(fs::file_size(db)) / 1e6);

  phase("copy the file (copy_file)", [&] {
    const fs::path copy = security::scratch_dir() / "bench-copy.vscdb";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    fs::remove(copy);
    return Outcome{};
  });
  phase("snapshot + wipe (CopiedDb)", [&] {
    // The snapshot is taken and destroyed inside the phase, so both are timed.
    security::CopiedDb snapshot(db);
    return Outcome{};
  });
  phase("step rows, SQLite alone", [&] {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn, "SELECT key, value FROM ItemTable", -1, &st, nullptr);
    Outcome o;
    while (sqlite3_step(st) == SQLITE_ROW) {
      o.content_bytes += sqlite3_column_bytes(st, 1);
      ++o.sessions;  // rows
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    // The value bytes are summed and then dropped, so this phase reports only the row count, in
    // sessions.
    o.content_bytes = 0;
    return o;
  });
  phase("row reader (every row parsed)", [&] {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    Outcome o;
    // The callback gets each row's key and parsed JSON value; it only counts rows.
    sources::item_table_rows(conn, [&](std::string_view, json::Element) { ++o.sessions; });
    sqlite3_close(conn);
    return o;
  });
  // The folder name 0f3c9a2b used for ws is passed to both parsers beside the source name and
  // /src.
  phase("parse_copilot_chat_db",
        [&] { return count(sources::parse_copilot_chat_db(db, "vscode", "/src", "0f3c9a2b")); });
  phase("parse_cursor_db", [&] { return count(sources::parse_cursor_db(db, "cursor", "/src", "0f3c9a2b")); });
  phase("scan_target, Cursor (one snapshot)", [&] {
    // A workspace target: install directory root, folder ws, id _workspace_db_ and kind
    // workspace-db.
    sources::ScanTarget target{sources::EditorInstall{"cursor", "Cursor", root, {}}, "_workspace_db_",
                               "Workspace chat DB", ws, "workspace-db"};
    return count(sources::scan_target(target));
  });
  std::printf("\n(rows are counted in the sessions column for the two SQLite-only phases)\n");
  // The generated tree is left in place.
  std::printf("remove %s when done\n", root.c_str());
  return 0;
}
