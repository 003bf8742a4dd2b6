// What the output picker adds to the writers on a history of many small
// sessions: reserving the base name, the progress display's count, undo
// bookkeeping, the screen's per-format lines, the run log with every path
// and the README's folder counts.
//   output_run_bench [sessions] [folder]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/output_picker.h"
#include "term/console.h"
#include "writers/writers.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Each session gets its own id, c-0, c-1 and so on, and exactly two turns: a user question naming
// its index and a fixed assistant answer. The work therefore grows with the number of sessions,
// not with the length of the text.
writers::Sessions generate(size_t n) {
  writers::Sessions out;
  out.reserve(n);
  for (size_t s = 0; s < n; ++s) {
    Session session{"chatgpt",    "imported", std::nullopt, std::nullopt, "c-" + std::to_string(s), std::nullopt,
                    std::nullopt, {}};
    session.turns.push_back(Turn{"user", "question " + std::to_string(s), std::nullopt, std::nullopt, {}});
    session.turns.push_back(Turn{"assistant", "answer", std::nullopt, std::nullopt, {}});
    out.push_back(std::move(session));
  }
  return out;
}

struct Timing {
  double wall;
  double cpu;
};

template <typename F>
Timing timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpu_start = std::clock();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30000;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quorvel-output-run-bench";
  std::error_code ec;
  // Clears what an earlier run left, so both runs write into empty folders. The error code lets a
  // missing folder pass silently.
  fs::remove_all(dir, ec);
  const writers::Sessions sessions = generate(n);
  fmt::print("{} sessions of 2 turns, JSON Lines and one Markdown file per session\n", n);

  const Timing bare = timed([&] {
    fs::create_directories(dir / "bare");
    writers::write_jsonl(sessions, dir / "bare" / "bench", false);
    writers::write_markdown(sessions, dir / "bare" / "bench", false);
  });

  std::string shown;
  // Both consoles write into the one string, so the line count at the end covers normal and error
  // output together.
  term::Console out(&shown, false, 100), err(&shown, false, 100);
  // The picker gets the same two formats, no merging and the same base name as the bare run, but
  // its own folder. The difference of the two timings is then what the picker adds.
  cli::OutputOptions options;
  options.yes = true;
  options.merged = false;
  options.formats = std::vector<std::string>{"jsonl", "md"};
  options.screenshots = false;
  options.out_dir = (dir / "picker").string();
  options.pattern = "bench";
  cli::OutputRun run;
  const Timing picker = timed([&] { run = cli::select_output_and_write(sessions, options, {-1, &out, &err}); });
  // On failure the captured screen is the only account of what went wrong, so it is printed before
  // exiting.
  if (run.status != cli::Status::Ok) {
    fmt::print(stderr, "the picker failed:\n{}\n", shown);
    return 1;
  }

  fmt::print("{:<28} {:>8} {:>8}\n", "", "wall s", "cpu s");
  fmt::print("{:<28} {:>8.2f} {:>8.2f}\n", "writers alone", bare.wall, bare.cpu);
  fmt::print("{:<28} {:>8.2f} {:>8.2f}\n", "output picker (all of it)", picker.wall, picker.cpu);
  fmt::print("{:<28} {:>8.2f} {:>8.2f}\n", "added by the picker", picker.wall - bare.wall, picker.cpu - bare.cpu);
  fmt::print("screen: {} lines\n", std::count(shown.begin(), shown.end(), '\n'));
  fs::remove_all(dir, ec);
  return 0;
}
