// The secret scanner on text like the benchmark home's (the same words and
// code blocks, message sizes drawn the same long-tailed way), with one fake
// key in every 2,000 messages: the scanner's start-up, its throughput, the
// whole run's search of a session list, next to the cost of merely reading
// the bytes (memchr for a byte that is not there). Built with RE2 at hand,
// it also times RE2::Set on the same rules: the engine that was not chosen.
//
//   redact_bench [MB]        default 64

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/records.h"
#include "redact/rules.h"
#include "redact/scanner.h"
#include "redact/secrets.h"

#ifdef QUORVEL_BENCH_RE2
#include <re2/re2.h>
#include <re2/set.h>
#endif

using namespace quorvel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Words with two-, three- and four-byte UTF-8 characters sit among the ASCII ones, so the scanner
// meets multi-byte text as well.
const char* const kWords[] = {
    "the",    "function", "returns", "a",      "value",     "when",  "config",   "is",      "loaded",
    "please", "refactor", "this",    "module", "so",        "tests", "pass",     "error",   "handler",
    "async",  "await",    "promise", "types",  "interface", "class", "struct",   "vector",  "map",
    "string", "parse",    "json",    "sqlite", "index",     "query", "cache",    "request", "response",
    "token",  "stream",   "buffer",  "memory", "thread",    "lock",  "retry",    "timeout", "deploy",
    "build",  "lint",     "format",  "commit", "branch",    "merge", "review",   "über",    "naïve",
    "résumé", "日本語",   "café",    "Zürich", "½",         "—",     "“quoted”", "🙂",
};
const char* const kCode[] = {
    "```python\ndef load(path):\n    with open(path) as f:\n        return json.load(f)\n```",
    "```ts\nexport async function fetchUser(id: string): Promise<User> {\n  const r = await api.get(`/users/${id}`);\n"
    "  return r.data;\n}\n```",
    "```sh\nnpm run build && npm test -- --watch=false\n```",
    "```json\n{\"compilerOptions\": {\"strict\": true, \"target\": \"es2022\"}}\n```",
};

// The fixed seed makes every run build the same texts. A wanted size is drawn from an exponential
// law with mean 900 bytes, capped at 10,800 and raised by 8. Each step then adds a code block with
// chance 0.4 %, or else one word followed by a newline 3 % of the time, until the size is reached
// or passed.
std::vector<std::string> make_texts(std::size_t total_bytes) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::exponential_distribution<double> size(1.0 / 900);
  const std::string key = std::string("gh") + "p_" + std::string(30, 'x') + "0a1B2c";
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  while (bytes < total_bytes) {
    const auto want = static_cast<std::size_t>(std::min(size(rng), 900.0 * 12)) + 8;
    std::string t;
    while (t.size() < want) {
      if (unit(rng) < 0.004) {
        t.append("\n\n").append(kCode[rng() % std::size(kCode)]).append("\n\n");
      } else {
        t.append(kWords[rng() % std::size(kWords)]).append(unit(rng) < 0.03 ? "\n" : " ");
      }
    }
    // Texts 0, 2000, 4000 and so on get the planted key, so the number of planted keys is the text
    // count divided by 2000, rounded up.
    if (texts.size() % 2000 == 0) t.append(" GITHUB_TOKEN=").append(key);
    bytes += t.size();
    texts.push_back(std::move(t));
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  // MB here means 2^20 bytes, and every rate below divides by the same unit. Generation stops at
  // the first text that reaches the total, so the real size is a little over.
  const std::vector<std::string> texts = make_texts(mb << 20);
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  const double total_mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("%zu texts, %.1f MB\n", texts.size(), total_mb);

  auto t0 = Clock::now();
  std::size_t none = 0;
  // No generated text holds byte 0x01, so memchr reads every byte to the end: the cost of touching
  // the input once. The count is printed so the loop has a result that is used.
  for (const auto& t : texts) none += std::memchr(t.data(), 0x01, t.size()) != nullptr;
  double s = seconds_since(t0);
  std::printf("%-28s %8.3f s %9.0f MB/s (%zu)\n", "read floor (memchr)", s, total_mb / s, none);

  t0 = Clock::now();
  // Constructing the scanner is what is timed as compiling the rules.
  const redact::Scanner scanner;
  std::printf("%-28s %8.3f s\n", "hyperscan: compile rules", seconds_since(t0));

  t0 = Clock::now();
  std::size_t found = 0;
  for (const auto& t : texts) found += scanner.scan(t).size();
  s = seconds_since(t0);
  std::printf("%-28s %8.3f s %9.0f MB/s, %zu secrets\n", "hyperscan: scan", s, total_mb / s, found);

  std::vector<Session> sessions(1);
  // All texts are copied into one session as user turns, so the session pass searches the same
  // bytes as the scan above.
  for (const auto& t : texts) sessions[0].turns.push_back(Turn{"user", t, {}, {}, {}});
  t0 = Clock::now();
  const redact::SessionSecrets secrets(scanner, sessions);
  s = seconds_since(t0);
  std::printf("%-28s %8.3f s %9.0f MB/s, %zu secrets\n", "hyperscan: session secrets", s, total_mb / s,
              secrets.total());

#ifdef QUORVEL_BENCH_RE2
  t0 = Clock::now();
  RE2::Options options;
  options.set_max_mem(std::int64_t{256} << 20);
  RE2::Set set(options, RE2::UNANCHORED);
  for (const auto& rule : redact::rules()) {
    std::string error;
    // Add returns a negative index when RE2 cannot take a pattern. The bench then stops rather
    // than time a set missing that rule.
    if (set.Add(re2::StringPiece(rule.pattern.data(), rule.pattern.size()), &error) < 0) {
      std::printf("re2 refuses %s: %s\n", std::string(rule.name).c_str(), error.c_str());
      return 1;
    }
  }
  if (!set.Compile()) return 1;
  std::printf("%-28s %8.3f s\n", "re2::set: compile rules", seconds_since(t0));
  t0 = Clock::now();
  std::size_t matched = 0;
  std::vector<int> ids;
  for (const auto& t : texts) {
    ids.clear();
    // Match reports only which rules hit a text, not where. The count is of texts with any hit and
    // does not line up with the secret counts above.
    if (set.Match(t, &ids)) ++matched;
  }
  s = seconds_since(t0);
  std::printf("%-28s %8.3f s %9.0f MB/s, %zu texts match (no spans yet)\n", "re2::set: match", s, total_mb / s,
              matched);
#endif
  return 0;
}
