// Throughput of the generic walker on a generated folder of chat-shaped JSON
// files and one state database, next to the time to merely read the same
// bytes. Usage: generic_bench [total-MiB-of-JSON] [repetitions]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sources/generic/generic.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Messages are appended until the document reaches target_bytes, so it ends at most one message
// past it; each text has escaped quotes, unicode escapes and escaped backslashes, then 200 + (turn
// * 37) % 300 'w' characters, e.g. 200 for turn 0, 237 for turn 1, 274 for turn 2.
std::string chat_file(int index, size_t target_bytes) {
  std::string doc = "{\"id\": \"s" + std::to_string(index) +
                    "\", \"title\": \"Generated\", \"createdAt\": 1700000000000, \"messages\": [";
  int turn = 0;
  while (doc.size() < target_bytes) {
    if (turn > 0) doc += ", ";
    doc += "{\"role\": \"";
    doc += turn % 2 ? "assistant" : "user";
    doc += "\", \"timestamp\": " + std::to_string(1700000000 + turn) +
           ", \"content\": [{\"type\": \"text\", \"text\": \"Line of a message with some \\\"quoted\\\" words, "
           "unicode \\u00e9\\u4e2d and a path C:\\\\x\\\\y.png. ";
    doc += std::string(200 + (turn * 37) % 300, 'w');
    doc += "\"}], \"meta\": {\"tokens\": " + std::to_string(turn * 13) + ", \"tags\": [\"a\", \"b\"]}}";
    ++turn;
  }
  doc += "]}";
  return doc;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream writes the bytes and closes at the end of the statement.
  std::ofstream(p, std::ios::binary) << bytes;
}

size_t read_all(const std::vector<fs::path>& files) {
  // One 1 MiB buffer serves every file; a file that cannot be opened is skipped, and a read error
  // ends that file like end of file. Returns the bytes read.
  std::vector<char> buf(1 << 20);
  size_t total = 0;
  for (const fs::path& p : files) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  return total;
}

size_t parse_all(const std::vector<fs::path>& files) {
  quorvel::json::Reader reader;
  size_t ok = 0;
  // One Reader serves every file; the count is of files whose parse returned a value.
  for (const fs::path& p : files) ok += reader.parse_file(p).has_value();
  return ok;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void make_db(const fs::path& p, int rows, size_t row_bytes) {
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(p.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &st, nullptr);
  for (int i = 0; i < rows; ++i) {
    // Every fourth key starts with workbench.panel.state. and the rest with chat.history.; all
    // values are chat-shaped documents.
    std::string key = (i % 4 == 0 ? "workbench.panel.state." : "chat.history.") + std::to_string(i);
    std::string value = chat_file(i, row_bytes);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  fs::path root = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
  fs::path json_root = root / "json";
  fs::path db_root = root / "db";

  // Files of 16 KiB to 1 MiB in a few nested folders.
  std::vector<fs::path> files;
  size_t bytes = 0;
  for (int i = 0; bytes < total_mib << 20; ++i) {
    // Sizes cycle through 16, 32, 64, 128, 256, 512 and 1024 KiB, e.g. i = 3 gives 16 << 10 << 3 =
    // 131072; folders d0 to d4 and sub0 to sub2 spread the files over the tree.
    size_t size = size_t{16} << 10 << (i % 7);
    fs::path p = json_root / ("d" + std::to_string(i % 5)) / ("sub" + std::to_string(i % 3)) /
                 ("f" + std::to_string(i) + ".json");
    std::string doc = chat_file(i, size);
    write(p, doc);
    files.push_back(p);
    bytes += doc.size();
  }
  // 256 rows of about 64 KiB each.
  make_db(db_root / "ws" / "state.vscdb", 256, 64 << 10);
  const double db_mib = static_cast<double>(fs::file_size(db_root / "ws" / "state.vscdb")) / (1 << 20);
  const double mib = static_cast<double>(bytes) / (1 << 20);

  read_all(files);  // warm the page cache for both measurements
  // Each figure keeps the fastest repetition; with reps 0 or less the loop never runs, and the
  // bests stay at 1e9.
  double best_read = 1e9, best_parse = 1e9, best_walk = 1e9, best_db = 1e9;
  size_t sessions = 0, db_sessions = 0;
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    read_all(files);
    best_read = std::min(best_read, seconds_since(t0));

    t0 = Clock::now();
    parse_all(files);
    best_parse = std::min(best_parse, seconds_since(t0));

    t0 = Clock::now();
    // sessions and db_sessions keep the last repetition's count.
    sessions = quorvel::sources::parse_generic_dir(json_root, "bench", "bench").size();
    best_walk = std::min(best_walk, seconds_since(t0));

    t0 = Clock::now();
    // The database walk includes whatever the walker does with the file before reading its rows,
    // as the printed label notes.
    db_sessions = quorvel::sources::parse_generic_dir(db_root, "bench", "bench").size();
    best_db = std::min(best_db, seconds_since(t0));
  }
  std::printf("JSON files:   %zu files, %.1f MiB, %zu sessions\n", files.size(), mib, sessions);
  std::printf("  read only:  %8.3f s  %8.1f MiB/s\n", best_read, mib / best_read);
  std::printf("  read+parse: %8.3f s  %8.1f MiB/s\n", best_parse, mib / best_parse);
  std::printf("  walker:     %8.3f s  %8.1f MiB/s\n", best_walk, mib / best_walk);
  std::printf("Database:     %.1f MiB, %zu sessions (snapshot, wipe and rows)\n", db_mib, db_sessions);
  std::printf("  walker:     %8.3f s  %8.1f MiB/s\n", best_db, db_mib / best_db);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(root, ec);
  return 0;
}
