// The archive's search index on a history with a large vocabulary: memory
// while the sessions go in, with the records kept in memory or moved to the
// temporary file beside the shards, and the time to add and to write.
//   search_index_bench [sessions] [words per session] [held|spilled]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "writers/html_text.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Resident memory now, in MB, from /proc/self/status.
double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const size_t per_session = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  const bool spilled = argc <= 3 || std::string_view(argv[3]) != "held";
  const fs::path dir = fs::temp_directory_path() / fmt::format("quorvel-search-bench-{}", ::getpid());
  fs::create_directories(dir);

  // Seven in ten words from a shared vocabulary of 50,000, the rest the
  // session's own (identifiers, numbers, hashes short enough to be words).
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<size_t> shared(0, 49999);
  const double rss_before = rss_mb();
  writers::SearchIndex index(spilled ? dir / "postings" : fs::path());
  auto t0 = std::chrono::steady_clock::now();
  std::string text;
  double rss_half = 0;
  for (size_t s = 0; s < sessions; ++s) {
    text.clear();
    for (size_t k = 0; k < per_session; ++k) {
      if (k % 10 < 7) {
        text += fmt::format("w{} ", shared(rng));
      } else {
        text += fmt::format("s{}x{} ", s, k);
      }
    }
    index.begin_session();
    index.add_text(text);
    if (s == sessions / 2) rss_half = rss_mb();
  }
  const double rss_added = rss_mb();
  const double add_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const auto files = index.write(dir);
  const double write_s = seconds_since(t0);
  uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::printf(
      "%s: %zu sessions, %zu words each: %zu distinct words, %zu shards, %.1f MB of shards; add %.2f s, write "
      "%.2f s; memory over the start: %.1f MB at half, %.1f MB at the end\n",
      spilled ? "spilled" : "held", sessions, per_session, index.words(), files.size(),
      static_cast<double>(bytes) / 1048576, add_s, write_s, rss_half - rss_before, rss_added - rss_before);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
