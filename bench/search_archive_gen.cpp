// Writes an archive of generated sessions for timing `quorvel search`:
// English-like prose over a large vocabulary, code (std::vector, paths,
// snake_case names, commit ids), some Chinese and Japanese, and a rare word
// planted in a few turns. Turns are about 4 KB on average.
//   search_archive_gen --out PATH [--turns N] [--turns-per-session N] [--seed N]
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Words drawn with a Zipf-like skew: a few very common, a long tail of rare
// ones, as in real text.
class Vocabulary {
 public:
  // The 40 common words come first so they hold the lowest ranks. They are followed by 30,000
  // made-up words of two to four syllables drawn from 24; repeats among them are kept as separate
  // entries.
  explicit Vocabulary(std::mt19937_64& rng) {
    static constexpr std::array<std::string_view, 40> kCommon = {
        "the",   "a",    "to",    "and",   "of",     "is",     "in",    "it",   "you",   "that",
        "for",   "this", "with",  "on",    "be",     "can",    "use",   "file", "code",  "function",
        "error", "test", "build", "value", "when",   "we",     "not",   "if",   "from",  "return",
        "data",  "type", "run",   "need",  "should", "change", "check", "fix",  "issue", "update"};
    static constexpr std::array<std::string_view, 24> kSyllables = {
        "ka",  "lo",  "mi",  "ra",  "ten", "dor", "ex",  "vi",  "nu",  "pol", "gra", "sen",
        "tri", "qua", "zer", "bel", "cor", "fin", "hal", "jun", "mor", "pre", "sta", "vel"};
    for (auto w : kCommon) words_.emplace_back(w);
    std::uniform_int_distribution<std::size_t> syl(0, kSyllables.size() - 1);
    std::uniform_int_distribution<int> len(2, 4);
    for (int i = 0; i < 30000; ++i) {
      std::string w;
      for (int k = len(rng); k > 0; --k) w += kSyllables[syl(rng)];
      words_.push_back(std::move(w));
    }
  }

  // u is uniform on [0, ln N), so exp(u) is spread evenly on a log scale. With N = 30,040 and ln N
  // about 10.31, rank 0 needs exp(u) below 2, about ln 2 / 10.31 ≈ 6.7 % of picks. The 40 common
  // words need exp(u) below 41, about ln 41 / 10.31 ≈ 36 %.
  const std::string& pick(std::mt19937_64& rng) {
    // Rank r with probability about 1/r.
    std::uniform_real_distribution<double> u(0, std::log(static_cast<double>(words_.size())));
    const auto rank = static_cast<std::size_t>(std::exp(u(rng))) - 1;
    return words_[std::min(rank, words_.size() - 1)];
  }

 private:
  std::vector<std::string> words_;
};

constexpr std::array<std::string_view, 8> kCode = {
    "std::vector<int> values;\nvalues.push_back(42);\n",
    "for (const auto& item : std::vector<std::string>{\"a\", \"b\"}) { use(item); }\n",
    "def parse_config(path):\n    with open(path) as f:\n        return json.load(f)\n",
    "$ kubectl apply -f deploy/ingress.yaml --namespace web\n",
    "error: src/cli/list.cpp:42:10: 'foo_bar' was not declared in this scope\n",
    "git show 3f9a2c1 -- src/archive/search.cpp\n",
    "cat /etc/hosts | grep localhost\n",
    "cmake -S . -B build -G Ninja --fresh && ninja -C build\n",
};

constexpr std::array<std::string_view, 4> kCjk = {"我喜欢编程语言和数据库，这个函数返回一个向量。",
                                                  "日本語のテキストです。ビルドが失敗しました。",
                                                  "请检查配置文件的路径是否正确。", "この関数はエラーを返します。"};

// A turn has 300 to 900 words, with a period and newline after every 17th. Per word, kubernetes
// has a 0.2 % chance, memory leak 0.1 % and build failed 0.2 %. A code block is added to 30 % of
// turns and a CJK line to 5 %, each picked by the turn's index.
std::string turn_text(std::mt19937_64& rng, Vocabulary& vocab, std::size_t index) {
  std::uniform_int_distribution<int> chance(0, 999);
  std::uniform_int_distribution<int> words(300, 900);
  std::string text;
  const int n = words(rng);
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += (i % 17 == 0) ? ".\n" : " ";
    const int c = chance(rng);
    if (c < 2) {
      text += "kubernetes";
    } else if (c < 3) {
      text += "memory leak";
    } else if (c < 5) {
      text += "build failed";
    } else {
      text += vocab.pick(rng);
    }
  }
  if (chance(rng) < 300) text += "\n```\n" + std::string(kCode[index % kCode.size()]) + "```\n";
  if (chance(rng) < 50) text += "\n" + std::string(kCjk[index % kCjk.size()]) + "\n";
  // About one turn in 100,000 says the rare word.
  if (index % 99991 == 7) text += " zanzibarquux";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  std::size_t turns = 100000, per_session = 20;
  unsigned long seed = 1;
  // Flags are read in pairs. An unknown flag is passed over together with its value, and a last
  // flag with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    if (flag == "--turns") turns = std::strtoull(argv[i + 1], nullptr, 10);
    // Kept at least 1: with 0 the inner loop would write no turn, written would never grow and the
    // outer loop would not end.
    if (flag == "--turns-per-session") per_session = std::max<std::size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    if (flag == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: search_archive_gen --out PATH [--turns N] [--turns-per-session N] [--seed N]\n");
    return 2;
  }
  std::mt19937_64 rng(seed);
  Vocabulary vocab(rng);
  static constexpr std::array<std::string_view, 4> kSources = {"claude-code-cli", "copilot", "cursor", "codex"};

  const auto t0 = std::chrono::steady_clock::now();
  // Every session is stored under the one run begun here, which finish_run closes after the last
  // batch.
  archive::Archive a = archive::Archive::for_sync(out);
  const archive::SyncRun run = a.begin_run();
  std::size_t written = 0, bytes = 0, session_no = 0;
  while (written < turns) {
    // Each transaction takes up to 50 sessions and is committed once at the end of the batch.
    archive::Archive::Transaction batch(a);
    for (int k = 0; k < 50 && written < turns; ++k, ++session_no) {
      Session s;
      s.source = std::string(kSources[session_no % kSources.size()]);
      s.editor = "bench";
      s.session_id = fmt::format("sess-{:08d}", session_no);
      s.origin = "/bench/" + s.session_id;
      s.workspace = fmt::format("/home/dev/project{}", session_no % 37);
      // The month cycles through 12, the day through 28 so every date exists, and the hour through
      // 24. Workspaces cycle through 37 projects and sources through 4.
      s.created =
          fmt::format("2025-{:02d}-{:02d}T{:02d}:00:00Z", 1 + session_no % 12, 1 + session_no % 28, session_no % 24);
      // A session ends after per_session turns or when the total is reached, so the last one may
      // be short. Roles alternate, starting with user.
      for (std::size_t t = 0; t < per_session && written < turns; ++t, ++written) {
        Turn& turn = s.turns.emplace_back();
        turn.role = t % 2 == 0 ? "user" : "assistant";
        // The turn's global index, not its place in the session, picks the code block, the CJK
        // line and the rare word.
        turn.content = turn_text(rng, vocab, written);
        bytes += turn.content.size();
      }
      a.store(run, s);
    }
    batch.commit();
    // Full batches leave session_no on multiples of 50, so progress shows every 20 batches, that
    // is every 1,000 sessions. A short last batch may skip the line.
    if (session_no % 1000 == 0) {
      std::fprintf(stderr, "\r%zu turns", written);
    }
  }
  a.finish_run(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "\r");
  // The MB of text counts only turn contents, in units of 10^6 bytes. The archive size is that of
  // the file on disk after finish_run.
  fmt::print("{} turns, {} sessions, {:.1f} MB of text in {:.1f} s ({:.0f} turns/s, {:.1f} MB/s); archive {:.1f} MB\n",
             written, session_no, bytes / 1e6, seconds, written / seconds, bytes / 1e6 / seconds,
             static_cast<double>(fs::file_size(out)) / 1e6);
  return 0;
}
