/*
 * Checks compare_file against real edits of a file, each recorded first with describe_file:
 * appends, rewrites at the start and near the end, same-size rewrites, shortening, replacement by
 * rename, and deletion. It also checks the tail-block limit, and that a database entry follows its
 * change signal instead of its size.
 */
#include "archive/ledger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

void append(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << bytes;
}

void overwrite_at(const fs::path& p, std::streamoff at, const std::string& bytes) {
  // Opened for reading and writing, the stream keeps the file's length and overwrites bytes in
  // place.
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

LedgerEntry entry_for(const fs::path& p, std::optional<std::string> signal = std::nullopt) {
  auto state = describe_file(p);
  EXPECT_TRUE(state) << p;
  // read_offset is set to the size read; a failed describe is reported, but the case goes on with
  // an empty state.
  return {p, "src", state.value_or(FileState{}), state ? state->size : 0, std::move(signal), 0};
}

// Lines of a chat log; the large one is longer than the hashed tail block.
std::string lines(int n) {
  std::string out;
  // Each line is 30 bytes plus the digits of its number, so 3 lines are 93 bytes and 5000 lines
  // come to 168,890, well past the 64 KiB tail block.
  for (int i = 0; i < n; ++i) out += "{\"turn\":" + std::to_string(i) + ",\"text\":\"some words\"}\n";
  return out;
}

TEST(Ledger, TellsHowAFileChanged) {
  struct Case {
    const char* name;
    std::string content;
    std::function<void(const fs::path&)> change;
    FileChange want;
  };
  const std::string small = lines(3);
  const std::string large = lines(5000);
  const std::vector<Case> cases = {
      {"untouched", small, [](const fs::path&) {}, FileChange::Unchanged},
      {"line appended", small, [](const fs::path& p) { append(p, "{\"turn\":3}\n"); }, FileChange::Grew},
      {"line appended to a large file", large, [](const fs::path& p) { append(p, "{\"turn\":9}\n"); },
       FileChange::Grew},
      {"appended to an empty file", "", [](const fs::path& p) { append(p, "{}\n"); }, FileChange::Grew},
      {"middle rewritten and appended", small,
       [](const fs::path& p) {
         // The whole small file is its tail block, so a byte changed at offset 10 spoils the hash
         // even though the file grew.
         overwrite_at(p, 10, "XX");
         append(p, "{}\n");
       },
       FileChange::Changed},
      {"end of a large file rewritten then appended", large,
       [&](const fs::path& p) {
         // Five bytes before the old end lie inside the last 64 KiB, so the hashed block no longer
         // matches.
         overwrite_at(p, static_cast<std::streamoff>(large.size() - 5), "XXXX");
         append(p, "{}\n");
       },
       FileChange::Changed},
      {"same size rewritten", small,
       [&](const fs::path& p) {
         std::string other = small;
         other[5] = 'Q';
         // A new mtime: the rewrite lands at least a tick later.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
         overwrite_at(p, 0, other);
         // The second bump leaves mtime a second past the write, so coarse timestamps cannot hide
         // a rewrite that keeps the size.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
       },
       FileChange::Changed},
      {"shortened", small, [&](const fs::path& p) { fs::resize_file(p, small.size() - 4); }, FileChange::Changed},
      {"replaced by a new file", small,
       [&](const fs::path& p) {
         fs::path tmp = p;
         tmp += ".new";
         write_file(tmp, small + "{}\n");
         // The rename puts a new inode under the path, so the file counts as changed even though
         // its content only grew.
         fs::rename(tmp, p);
       },
       FileChange::Changed},
      {"deleted", small, [](const fs::path& p) { fs::remove(p); }, FileChange::Missing},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own file in one directory, named after the case.
    const fs::path p = dir / (std::string(c.name) + ".jsonl");
    write_file(p, c.content);
    LedgerEntry known = entry_for(p);
    c.change(p);
    EXPECT_EQ(compare_file(known), c.want);
  }
}

TEST(Ledger, DescribesTheLastBlock) {
  TempDir dir;
  const fs::path p = dir / "big.jsonl";
  write_file(p, lines(5000));
  auto state = describe_file(p);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size, static_cast<std::int64_t>(fs::file_size(p)));
  // 168,890 bytes exceed kTailBlock, so the hashed block is capped at 64 KiB; the hex of 32 digest
  // bytes is 64 characters.
  EXPECT_EQ(state->tail_size, kTailBlock);
  EXPECT_EQ(state->tail_sha256.size(), 64u);
  EXPECT_FALSE(describe_file(dir / "absent"));
}

TEST(Ledger, ADatabaseIsComparedByItsChangeSignal) {
  TempDir dir;
  const fs::path p = dir / "state.vscdb";
  write_file(p, "pages");
  LedgerEntry known = entry_for(p, "size=5 wal=0 v=1");
  EXPECT_EQ(compare_file(known, std::string("size=5 wal=0 v=1")), FileChange::Unchanged);
  EXPECT_EQ(compare_file(known, std::string("size=5 wal=4096 v=1")), FileChange::Changed);
  append(p, "more pages");
  // A database changes in place: a bigger file is never read as an append.
  EXPECT_EQ(compare_file(known, std::string("size=5 wal=0 v=1")), FileChange::Changed);
}

}  // namespace
}  // namespace quorvel::archive
