// Cursor's global database: the composer reader over a generated
// multi-gigabyte state.vscdb (cursorDiskKV with composerData, bubbleId and
// agentKv rows, as the editor fills it), next to the cost of copying the
// file, of taking and wiping a snapshot, and of stepping every row with
// SQLite alone. Each phase runs in a child process so that its peak memory
// is its own.
//
//   composer_bench [megabytes] [--keep]
//
// Default 3000 MB; the database goes to /tmp and is removed at the end
// unless --keep is given (an existing file of the right size is reused).

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "security/scratch.h"
#include "sources/editors/cursor_composer.h"
#include "sources/editors/targets.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Filler text: slices of a fixed pool of words, cut at spaces so that a
// slice never splits a character.
struct Words {
  // About 1 MiB of space-separated words, built once from a fixed seed so every run writes the
  // same text; text() slices from it.
  std::string pool;
  unsigned state = 12345;

  Words() {
    static const char* vocab[] = {"the",   "function", "returns", "a",        "value", "when",    "config",
                                  "is",    "loaded",   "please",  "refactor", "this",  "module",  "so",
                                  "tests", "pass",     "über",    "naïve",    "error", "handler", "async",
                                  "await", "promise",  "types",   "résumé",   "日本"};
    while (pool.size() < (1u << 20)) {
      pool += vocab[next() % (sizeof vocab / sizeof *vocab)];
      pool += ' ';
    }
  }
  // A linear congruential step modulo 2^32; the low bits of such a generator repeat quickly, so
  // only the top 24 bits are returned.
  unsigned next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  std::string text(size_t chars) {
    // For text(220): start falls in [0, size - 284), moves past the next space to a word start,
    // and end is the last space at or before start + 220, so the slice is whole words of at most
    // 220 bytes; the 64-byte margin keeps both searches inside the pool.
    size_t start = next() % (pool.size() - chars - 64);
    start = pool.find(' ', start) + 1;
    size_t end = pool.rfind(' ', start + chars);
    return pool.substr(start, end > start ? end - start : 0);
  }
  std::string id() {
    // The format gives 36 characters in the 8-4-4-4-12 hex layout, which with the terminator fits
    // in 40.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%08x%04x", next(), next() & 0xffff, next() & 0xffff,
                  next() & 0xffff, next(), next() & 0xffff);
    return buf;
  }
};

// One conversation being generated: its id, the header list built so far, exchanges written, and
// the count of exchanges after which it is closed.
struct Composer {
  std::string id;
  std::string headers;
  int exchanges = 0;
  int target = 0;
};

constexpr long long kStart = 1735689600000LL;

std::string user_bubble(Words& w, const std::string& id, long long t) {
  const std::string text = w.text(220);
  // The same text appears in text and again, escaped inside a string, in richText; the
  // 1500-character file selection adds context bulk.
  return R"({"_v": 3, "type": 1, "bubbleId": ")" + id + R"(", "text": ")" + text +
         R"(", "richText": "{\"root\":{\"children\":[{\"children\":[{\"text\":\")" + text +
         R"(\"}],\"type\":\"paragraph\"}],\"type\":\"root\"}}", "createdAt": )" + std::to_string(t) +
         R"(, "context": {"fileSelections": [{"uri": {"fsPath": "/home/dev/app/src/server.ts", "path": "/home/dev/app/src/server.ts"}, "text": ")" +
         w.text(1500) + R"("}], "selectedImages": [], "terminalSelections": []}, "isAgentic": true, "unifiedMode": 2})";
}

std::string tool_bubble(Words& w, const std::string& id, long long t) {
  return R"({"_v": 3, "type": 2, "bubbleId": ")" + id + R"(", "text": "", "createdAt": )" + std::to_string(t) +
         R"(, "toolFormerData": {"tool": 5, "name": "read_file", "status": "completed", "rawArgs": "{\"target_file\": \"src/server.ts\"}", "result": ")" +
         w.text(3800) + R"("}, "capabilityType": 15, "tokenCount": {"inputTokens": 5120, "outputTokens": 88}})";
}

std::string answer_bubble(Words& w, const std::string& id, long long t) {
  return R"({"_v": 3, "type": 2, "bubbleId": ")" + id + R"(", "text": ")" + w.text(650) + R"(", "createdAt": )" +
         std::to_string(t) + R"(, "codeBlocks": [{"uri": {"path": "/home/dev/app/src/server.ts"}, "content": ")" +
         w.text(900) + R"(", "languageId": "typescript"}], "timingInfo": {"clientStartTime": )" + std::to_string(t) +
         R"(, "clientEndTime": )" + std::to_string(t + 4200) +
         R"(}, "tokenCount": {"inputTokens": 9000, "outputTokens": 400}})";
}

struct Writer {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  size_t written = 0;
  size_t pending = 0;

  // SQLITE_TRANSIENT makes SQLite copy key and value before returning, as both are temporaries at
  // the call sites; written sums their bytes, the figure generate stops on, not the file size.
  void put(const std::string& key, const std::string& value) {
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
    written += key.size() + value.size();
    // Every 20000 rows the open transaction is committed and a new one begun in a single exec, so
    // no one transaction grows with the whole file.
    if (++pending == 20000) {
      sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
      pending = 0;
    }
  }
};

// Composers grow side by side, a few at a time, so that the bubbles of one
// conversation lie scattered over the file as they do in a real one; their
// random ids put the bubble rows out of message order. Agent state rows
// are mixed in along the way.
void generate(const fs::path& path, size_t target_bytes) {
  fs::remove(path);
  Writer out;
  sqlite3_open(path.c_str(), &out.db);
  // With journal and sync off, inserts skip the rollback journal and fsyncs; a negative cache_size
  // is in KiB, so 262144 gives 256 MiB; ItemTable is created but left empty.
  sqlite3_exec(out.db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
               "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
               "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(out.db, "INSERT INTO cursorDiskKV (key, value) VALUES (?, ?)", -1, &out.st, nullptr);
  Words w;
  std::vector<Composer> active(8);
  long long t = kStart;
  // A fresh composer gets a new id, no headers, and a target of 10 to 69 exchanges.
  auto start = [&](Composer& c) { c = Composer{w.id(), "", 0, 10 + static_cast<int>(w.next() % 60)}; };
  auto finish = [&](Composer& c) {
    // composerData holds only the ordered header list; the bubble text lives in rows keyed
    // bubbleId:composer:bubble, and conversation is left empty.
    out.put("composerData:" + c.id,
            R"({"_v": 3, "composerId": ")" + c.id + R"(", "name": ")" + w.text(40) + R"(", "createdAt": )" +
                std::to_string(kStart) +
                R"(, "conversation": [], "status": "completed", "fullConversationHeadersOnly": [)" + c.headers +
                R"(], "context": {"fileSelections": []}})");
  };
  auto header = [](Composer& c, const std::string& id, int type) {
    if (!c.headers.empty()) c.headers += ", ";
    // Entries are joined with a comma; the first call for bubble u with type 1 gives {"bubbleId":
    // "u", "type": 1}, and each later call prepends ", ".
    c.headers += R"({"bubbleId": ")" + id + R"(", "type": )" + std::to_string(type) + "}";
  };
  for (auto& c : active) start(c);
  while (out.written < target_bytes) {
    // Each pass picks one of the eight open composers at random and writes one exchange of user
    // (type 1), tool and answer (type 2) rows, with createdAt rising 1000 per row in write order.
    Composer& c = active[w.next() % active.size()];
    const std::string u = w.id(), tool = w.id(), a = w.id();
    out.put("bubbleId:" + c.id + ":" + u, user_bubble(w, u, t += 1000));
    out.put("bubbleId:" + c.id + ":" + tool, tool_bubble(w, tool, t += 1000));
    out.put("bubbleId:" + c.id + ":" + a, answer_bubble(w, a, t += 1000));
    header(c, u, 1);
    header(c, tool, 2);
    header(c, a, 2);
    // About one pass in four adds an agentKv row of roughly 24000 characters under a new id, tied
    // to no composer.
    if (w.next() % 4 == 0) out.put("agentKv:blob:" + w.id(), R"({"state": ")" + w.text(24000) + "\"}");
    // A composer that reaches its target is written out and its slot restarted with a new id, so
    // the number of composers grows with the file size.
    if (++c.exchanges == c.target) {
      finish(c);
      start(c);
    }
  }
  for (auto& c : active) {
    // Composers with no exchange yet are dropped; the rest get a composerData row though short of
    // their target.
    if (c.exchanges) finish(c);
  }
  sqlite3_finalize(out.st);
  sqlite3_exec(out.db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(out.db);
}

// Sent from child to parent as raw bytes through a pipe, which relies on both sides being the same
// binary; seconds is filled in by phase.
struct Outcome {
  double seconds = 0;
  long sessions = 0;
  long turns = 0;
  long content_bytes = 0;
};

Outcome count(const std::vector<Session>& sessions) {
  Outcome o;
  o.sessions = static_cast<long>(sessions.size());
  for (const auto& s : sessions) {
    o.turns += static_cast<long>(s.turns.size());
    for (const auto& t : s.turns) o.content_bytes += static_cast<long>(t.content.size());
  }
  return o;
}

void phase(const char* name, const std::function<Outcome()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Pending output goes out before forking so it appears ahead of a long phase; the child leaves
  // with _exit, which does not flush stdio, so nothing is printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = body();
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    security::sweep_scratch();
    ssize_t n = write(fds[1], &o, sizeof o);
    _exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 1);
  }
  close(fds[1]);
  Outcome o;
  // If the child dies before writing, the read sees end of file because the parent closed its own
  // write end; n is then short and the phase prints failed.
  ssize_t n = read(fds[0], &o, sizeof o);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // The usage wait4 returns is the child's, so ru_maxrss is that phase's peak alone.
  wait4(pid, &status, 0, &usage);
  if (n != static_cast<ssize_t>(sizeof o) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%-40s failed\n", name);
    return;
  }
  std::printf("%-40s %7.2f s  %6ld sessions %8ld turns %7.1f MB text  peak RSS %7.1f MB\n", name, o.seconds, o.sessions,
              o.turns, static_cast<double>(o.content_bytes) / 1e6, static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

sqlite3* open_read_only(const fs::path& db) {
  sqlite3* conn = nullptr;
  sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  return conn;
}

void print_plan(const fs::path& db) {
  sqlite3* conn = open_read_only(db);
  const std::string sql = "EXPLAIN QUERY PLAN " + std::string(sources::kCursorKvRangeSql);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr);
  // The bound pair spans every key beginning with bubbleId:x:, since ';' is the byte after ':';
  // column 3 of each plan row is its detail text.
  sqlite3_bind_text(st, 1, "bubbleId:x:", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "bubbleId:x;", -1, SQLITE_STATIC);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::printf("query plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 3000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      // Any argument other than --keep is read as the size; one that does not parse gives 0.
      megabytes = std::strtoul(argv[i], nullptr, 10);
    }
  }
  const fs::path root = fs::temp_directory_path() / "quorvel-composer-bench";
  const fs::path global = root / "User" / "globalStorage";
  fs::create_directories(global);
  const fs::path db = global / "state.vscdb";
  std::error_code ec;
  // Sizes are decimal megabytes; otherwise generation runs in its own child, so its time and peak
  // are reported like the other phases.
  if (!fs::exists(db, ec) || fs::file_size(db) < megabytes * 1000 * 1000) {
    std::printf("generating %zu MB of rows into %s ...\n", megabytes, db.c_str());
    phase("generate", [&] {
      generate(db, megabytes * 1000 * 1000);
      return Outcome{};
    });
  }
  std::printf("database file: %.1f MB\n", static_cast<double>(fs::file_size(db)) / 1e6);
  print_plan(db);
  std::printf("\n");

  phase("copy the file (copy_file)", [&] {
    const fs::path copy = security::scratch_dir() / "bench-copy.vscdb";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    fs::remove(copy);
    return Outcome{};
  });
  phase("snapshot + wipe (CopiedDb)", [&] {
    // The snapshot is made and destroyed within the phase, so both costs fall in its time.
    security::CopiedDb snapshot(db);
    return Outcome{};
  });
  phase("step every cursorDiskKV row, SQLite", [&] {
    sqlite3* conn = open_read_only(db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn, "SELECT key, value FROM cursorDiskKV", -1, &st, nullptr);
    Outcome o;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // column_bytes makes SQLite produce each value; the sum is then dropped, so the phase
      // reports only the row count, in sessions.
      o.content_bytes += sqlite3_column_bytes(st, 1);
      ++o.sessions;  // rows
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    o.content_bytes = 0;
    return o;
  });
  phase("composers read in place (no snapshot)", [&] {
    sqlite3* conn = open_read_only(db);
    Outcome o = count(sources::read_composers(conn, "cursor"));
    sqlite3_close(conn);
    return o;
  });
  phase("parse_cursor_composer_db", [&] { return count(sources::parse_cursor_composer_db(db, "cursor")); });
  phase("scan_target, Cursor composer DB", [&] {
    // The install directory is root/User and the folder is globalStorage, where the database
    // lives; id and kind come from the composer constants.
    sources::ScanTarget target{sources::EditorInstall{"cursor", "Cursor", root / "User", {}},
                               std::string(sources::kComposerDbId), "Cursor composer DB", global,
                               std::string(sources::kKindGlobalDb)};
    return count(sources::scan_target(target));
  });
  std::printf("\n(rows are counted in the sessions column of the SQLite-only phase)\n");
  if (keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    fs::remove_all(root, ec);
  }
  return 0;
}
