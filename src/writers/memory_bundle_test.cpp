/*
 * Tests write_memory_bundle on a synthetic history of dated sessions, each a turn longer than the
 * last, plus one session without a time. Under a small token budget the combined prompt must split
 * into parts that each fit. Together the parts must hold every turn exactly once, start with the
 * newest sessions and end with the timeless one, and the README must explain them. Under default
 * options only one combined file is written, and it contains corpus.jsonl unchanged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"
#include "writers/writers.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Sessions of growing length, one a day, and one without any time.
Sessions history(int count) {
  Sessions out;
  for (int i = 0; i < count; ++i) {
    // The session named "s" plus i is dated day i+1 and gets i+1 turns from the loop below, so the
    // last one built is both the newest and the largest.
    Session s{"claude-code-cli",
              "cli",
              std::nullopt,
              std::nullopt,
              "s" + std::to_string(i),
              std::nullopt,
              fmt::format("2026-01-{:02d}T10:00:00Z", i + 1),
              {}};
    for (int t = 0; t <= i; ++t)
      s.turns.push_back({t % 2 ? "assistant" : "user",
                         std::string(300, static_cast<char>('a' + t % 26)),
                         std::nullopt,
                         std::nullopt,
                         {}});
    out.push_back(std::move(s));
  }
  // Having no time, this session is sorted after every dated one, so the test expects it in the
  // last part.
  out.push_back(Session{"cursor",
                        "cursor",
                        std::nullopt,
                        std::nullopt,
                        "timeless",
                        std::nullopt,
                        std::nullopt,
                        {{"user", "when was this?", std::nullopt, std::nullopt, {}}}});
  return out;
}

// How many turn lines of each session the text holds.
std::map<std::string, int> lines_per_session(const std::string& text) {
  std::map<std::string, int> seen;
  // The count relies on each turn line starting with this marker, so it counts lines per session.
  for (std::size_t at = text.find("{\"session_id\": \""); at != std::string::npos;
       at = text.find("{\"session_id\": \"", at + 1)) {
    // 16 is the length of the marker, so from points at the first character of the id.
    const std::size_t from = at + 16;
    ++seen[text.substr(from, text.find('"', from) - from)];
  }
  return seen;
}

TEST(MemoryBundle, ACorpusLargerThanAChatTakesComesInPartsThatEachFit) {
  TempDir tmp;
  const Sessions sessions = history(30);
  WriteOptions options;
  options.bundle_tokens = 5'000;  // 20,000 bytes a file
  const Paths written = write_memory_bundle(sessions, tmp / "x", false, options);
  // The test expects the bundle in a folder named after the base with a _memory suffix.
  const fs::path folder = tmp / "x_memory";

  std::vector<fs::path> parts{folder / "SYNTHESIS_PROMPT_with_corpus.md"};
  for (int n = 2; fs::exists(folder / fmt::format("SYNTHESIS_PROMPT_with_corpus_part{}.md", n)); ++n) {
    parts.push_back(folder / fmt::format("SYNTHESIS_PROMPT_with_corpus_part{}.md", n));
  }
  // About 139,500 bytes of text over 20,000-byte files must give more than three parts.
  ASSERT_GT(parts.size(), 3u);
  EXPECT_EQ(written.size(), parts.size() + 3);  // the prompt, the corpus and the README besides

  std::map<std::string, int> together;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::string text = read_file(parts[p]);
    // Each file, including its prompt or part head, must fit the byte budget.
    EXPECT_LE(text.size(), 20'000u) << parts[p];
    EXPECT_EQ(text.starts_with("# Memory Synthesis"), true) << parts[p];
    if (p > 0) {
      EXPECT_NE(text.find(fmt::format("part {} of {}", p + 1, parts.size())), std::string::npos);
    }
    for (const auto& [id, n] : lines_per_session(text)) together[id] += n;
  }
  // Every turn of every session once, the newest sessions in the first part.
  std::map<std::string, int> want;
  for (const Session& s : sessions) want[s.session_id] = static_cast<int>(s.turns.size());
  EXPECT_EQ(together, want);
  const auto first = lines_per_session(read_file(parts[0]));
  // s29 is the newest session, so it must open the first part, and s0, the oldest dated one, must
  // not appear there.
  EXPECT_TRUE(first.contains("s29"));
  EXPECT_FALSE(first.contains("s0"));
  EXPECT_TRUE(lines_per_session(read_file(parts.back())).contains("timeless"));

  const std::string readme = read_file(folder / "README.md");
  EXPECT_NE(readme.find(fmt::format("comes in {} parts", parts.size())), std::string::npos) << readme;
  EXPECT_NE(readme.find("paste `SYNTHESIS_PROMPT_with_corpus.md` first"), std::string::npos) << readme;
}

TEST(MemoryBundle, UnderTheBudgetTheFilesAreOneAsEver) {
  TempDir tmp;
  const Sessions sessions = history(3);
  write_memory_bundle(sessions, tmp / "x", false, {});
  const fs::path folder = tmp / "x_memory";
  EXPECT_FALSE(fs::exists(folder / "SYNTHESIS_PROMPT_with_corpus_part2.md"));
  const std::string combined = read_file(folder / "SYNTHESIS_PROMPT_with_corpus.md");
  // The corpus in the sessions' own order, as in corpus.jsonl.
  EXPECT_NE(combined.find(read_file(folder / "corpus.jsonl")), std::string::npos);
  // The README mentions parts only when there is more than one.
  EXPECT_EQ(read_file(folder / "README.md").find("parts"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::writers
