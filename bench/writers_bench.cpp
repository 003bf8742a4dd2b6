// Writing throughput of every output format on a large generated history.
//   writers_bench [sessions] [turns per session] [folder]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "writers/common.h"
#include "writers/writers.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Builds the benchmark history in memory: project paths cycle over 50 folders, and each turn's
// content repeats the prose 1 to 6 times, so turn sizes vary across the run.
writers::Sessions generate(size_t sessions, size_t turns) {
  // Content with the characters that cost the escapers something: quotes,
  // backslashes, line breaks, tabs and non-ASCII text.
  const std::string prose =
      "Here is the change you asked for.\nIt touches \"parser.cpp\" and the C:\\path\\to\\file, "
      "with a tab\there and some non-ASCII: café, 日本語, ✓. ";
  writers::Sessions out;
  out.reserve(sessions);
  for (size_t s = 0; s < sessions; ++s) {
    Session session{"copilot-chat",
                    "vscode",
                    "/home/user/projects/app-" + std::to_string(s % 50),
                    "0123456789abcdef",
                    "session-" + std::to_string(s),
                    "Session title " + std::to_string(s),
                    "2025-01-31T14:05:00+00:00",
                    {}};
    session.turns.reserve(turns);
    for (size_t t = 0; t < turns; ++t) {
      std::string content;
      // The copy count is 1 + (s + t) % 6; for session 3, turn 4 that is 1 + 7 % 6 = 2 copies of
      // the prose.
      for (size_t k = 0; k < 1 + (s + t) % 6; ++k) content += prose;
      // Even turns are user turns with no model; odd turns are assistant turns tagged with a model
      // name.
      session.turns.push_back(Turn{t % 2 ? "assistant" : "user",
                                   std::move(content),
                                   "2025-01-31T14:05:01.123456+00:00",
                                   t % 2 ? std::optional<std::string>("gpt-4o") : std::nullopt,
                                   {}});
    }
    out.push_back(std::move(session));
  }
  return out;
}

// Returns a regular file's size, or else the sum of the regular files found by walking the folder;
// a walk that fails stops and returns what it has summed so far, so a path that cannot be opened
// gives 0.
uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
  uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 2000 sessions of 100 turns; an argument that is not a number reads as 0.
  size_t n_sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  size_t n_turns = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "quorvel-writers-bench";
  fs::create_directories(dir);

  auto t0 = std::chrono::steady_clock::now();
  writers::Sessions sessions = generate(n_sessions, n_turns);
  uintmax_t content = 0;
  for (const auto& s : sessions) {
    for (const auto& t : s.turns) content += t.content.size();
  }
  // The generation time also covers the pass that sums the content bytes.
  double gen = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("{} sessions x {} turns, {:.1f} MB of content (generated in {:.2f} s)\n", n_sessions, n_turns,
             static_cast<double>(content) / 1e6, gen);

  // The same writer can appear twice, once with merged set and once without, so both output
  // layouts are timed.
  struct Row {
    const char* name;
    writers::Writer writer;
    bool merged;
  };
  const Row rows[] = {
      {"jsonl", writers::write_jsonl, false},
      {"json merged", writers::write_json, true},
      {"json per-session", writers::write_json, false},
      {"markdown merged", writers::write_markdown, true},
      {"markdown per-session", writers::write_markdown, false},
      {"txt", writers::write_txt, false},
      {"csv", writers::write_csv, false},
      {"openai merged", writers::write_openai, true},
      {"openai per-session", writers::write_openai, false},
      {"memory bundle", writers::write_memory_bundle, false},
  };
  // Wall time includes waiting for the disk and other processes; CPU time is
  // what the writer itself costs.
  fmt::print("{:<22} {:>8} {:>8} {:>9} {:>12} {:>12}\n", "format", "wall s", "cpu s", "MB out", "MB/s (cpu)",
             "turns/s (cpu)");
  for (const auto& r : rows) {
    // Every row writes under the same base name in the same folder.
    fs::path base = dir / "bench";
    auto start = std::chrono::steady_clock::now();
    // std::clock counts CPU time used by the whole process, so waiting on the disk does not add to
    // it.
    std::clock_t cpu_start = std::clock();
    writers::Paths paths = r.writer(sessions, base, r.merged, {});
    double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uintmax_t bytes = 0;
    // Per-session Markdown is measured as the whole "bench" folder and the memory bundle as
    // "bench_memory"; every other row measures the first path the writer returned, which needs the
    // writer to return at least one path.
    if (r.writer == writers::write_markdown && !r.merged) {
      bytes = size_of(dir / "bench");
    } else if (r.writer == writers::write_memory_bundle) {
      bytes = size_of(dir / "bench_memory");
    } else {
      bytes = size_of(paths.front());
    }
    double mb = static_cast<double>(bytes) / 1e6;
    // Both rates divide by CPU time rather than wall time, matching the columns named "(cpu)".
    fmt::print("{:<22} {:>8.2f} {:>8.2f} {:>9.1f} {:>12.1f} {:>12.0f}\n", r.name, secs, cpu, mb, mb / cpu,
               static_cast<double>(n_sessions * n_turns) / cpu);
  }
  // Removal errors are ignored, so a failed cleanup still exits with 0.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
