/*
 * Checks the README builder and its helpers: size formatting and measurement, classification of
 * written paths, layout against golden files and direct searches, each format guide's fixed
 * wording, and write_readme's line endings and naming. TempDir supplies real files wherever sizes
 * or folder contents are measured.
 */
#include "provenance/handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/os.h"
#include "support/test_support.h"
#include "term/theme.h"
#include "writers/formats.h"

namespace quorvel::provenance {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::matches_golden;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// In the golden files the project's web address reads "<WEB>" and the
// temporary folder "<TMP>".
std::vector<std::pair<std::string, std::string>> placeholders(const fs::path& tmp = {}) {
  // The web address is replaced in every golden comparison; the temporary folder only when given,
  // since its path differs per run.
  std::vector<std::pair<std::string, std::string>> out = {{std::string(term::kWebAddress), "<WEB>"}};
  if (!tmp.empty()) out.emplace_back(tmp.string(), "<TMP>");
  return out;
}

TEST(HumanSize, UnitsAndRounding) {
  // Sizes divide by 1024 until under 1024 or at GB: 1024*1024-1 stays in KB as 1023.999...,
  // printed as 1024.0 KB, while 5 << 40 stays in GB as 5120.0 GB.
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
      {1792, "1.8 KB"},  // 1.75
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {1024 * 1024, "1.0 MB"},
      {5ULL << 40, "5120.0 GB"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(human_size(bytes), expected) << bytes;
}

// Upper-cases only a to z, so each suffix can be checked against classify_output's own ASCII
// lowering.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

TEST(Classify, BySuffixThenTheFilesAFolderHolds) {
  TempDir tmp;
  for (const writers::Format& f : writers::formats()) {
    SCOPED_TRACE(f.key);
    if (!f.suffix.empty()) {
      // The longest suffix wins: x.openai.json is not JSON.
      EXPECT_EQ(detail::classify_output("out/x" + std::string(f.suffix)), f.key);
      EXPECT_EQ(detail::classify_output("out/X" + ascii_upper(f.suffix)), f.key);
      EXPECT_EQ(detail::classify_output("out/x" + std::string(f.suffix) + ".log"), std::nullopt);
    }
    if (f.folder_holds.front().empty()) continue;
    const fs::path whole = tmp / (std::string(f.key) + "-whole");
    const fs::path part = tmp / (std::string(f.key) + "-part");
    for (std::string_view file : f.folder_holds) {
      if (!file.empty()) write_file(whole / file, "x");
    }
    write_file(part / f.folder_holds.front(), "x");
    EXPECT_EQ(detail::classify_output(whole), f.key);
    // An empty last entry means the list may hold just one real file, making part as complete as
    // whole; the negative check runs only when the last entry is a real file.
    if (!f.folder_holds.back().empty()) {
      EXPECT_EQ(detail::classify_output(part), std::nullopt);
    }
    // A file in such a folder goes by its own suffix, never as the folder.
    for (std::string_view file : f.folder_holds) {
      if (!file.empty()) {
        EXPECT_NE(detail::classify_output(whole / file), f.key) << file;
      }
    }
  }
  // out/x.log is the run log; the other two have no suffix and are not existing folders, so the
  // directory check fails.
  for (const fs::path& other : {fs::path("out/x.log"), tmp / "screenshots", fs::path("out/x")}) {
    EXPECT_EQ(detail::classify_output(other), std::nullopt) << other;
  }
}

TEST(FileSize, FilesFoldersAndMissing) {
  TempDir tmp;
  write_file(tmp / "a.json", std::string(1536, 'x'));
  write_file(tmp / "shots" / "one.png", std::string(1000, 'x'));
  write_file(tmp / "shots" / "deep" / "two.png", std::string(20, 'x'));
  EXPECT_EQ(size_text(tmp / "a.json"), "1.5 KB");
  // Files are summed through nested folders: 1000 + 20 = 1020 bytes, under 1024, so whole bytes
  // with the folder mark.
  EXPECT_EQ(size_text(tmp / "shots"), "1020 B (folder)");
  EXPECT_EQ(size_text(tmp / "gone"), "\u2014");
}

TEST(BuildReadme, FilesGuidesSummaryAndLog) {
  TempDir tmp;
  write_file(tmp / "q.json", std::string(2048, 'x'));
  write_file(tmp / "screenshots" / "a.png", std::string(10, 'x'));
  write_file(tmp / "q.log", "log");
  // q.log classifies as no format, so it gets a row but no guide; log_filename alone enables the
  // provenance block.
  std::string text = build_readme({tmp / "q.json", tmp / "screenshots", tmp / "q.log"}, tmp.path(),
                                  {.version = "0.1.9", .log_filename = "q.log", .session_count = 3, .turn_count = 17});
  EXPECT_TRUE(matches_golden(text, "handoff/files_guides_summary_log.txt", placeholders(tmp.path())));
}

TEST(BuildReadme, NothingWritten) {
  // Zero sessions and zero turns also leave out the summary block.
  std::string text = build_readme({}, "out", {.version = "0.1.9"});
  EXPECT_TRUE(matches_golden(text, "handoff/nothing_written.txt", placeholders()));
  // Only the run log: a row, but no guides.
  std::string log_only = build_readme({"out/q.log"}, "out", {.version = "0.1.9", .turn_count = 1});
  EXPECT_NE(log_only.find("  Sessions : 0\n  Turns    : 1\n"), std::string::npos);
  // out/q.log does not exist, so its size is the dash; its name alone sets the width, leaving only
  // the four separating spaces.
  EXPECT_NE(log_only.find("  q.log    \u2014\n"), std::string::npos);
  EXPECT_EQ(log_only.find("How to use each format"), std::string::npos);
  EXPECT_EQ(log_only.find("Where it came from"), std::string::npos);
}

TEST(BuildReadme, GuidesFollowFirstAppearance) {
  // A file of every format with a suffix, in the reverse of the table's
  // order, the first of them twice; files in a folder of no format.
  std::vector<const writers::Format*> written;
  for (const writers::Format& f : writers::formats()) {
    // Inserting at the front reverses the table order, so the guide order can only pass if it
    // follows the paths rather than the table.
    if (!f.suffix.empty()) written.insert(written.begin(), &f);
  }
  ASSERT_GE(written.size(), 2u);
  std::vector<fs::path> paths;
  for (const writers::Format* f : written) paths.push_back("o/x" + std::string(f->suffix));
  paths.push_back(paths.front());
  // The two files under o/b share one folder row; placed after the first path, they sit between
  // formats without changing the guide order.
  paths.insert(paths.begin() + 1, {"o/b/one.dat", "o/b/two.dat"});
  std::string text = build_readme(paths, "o", {.version = "0.1.9"});

  size_t previous = 0;
  for (const writers::Format* f : written) {
    SCOPED_TRACE(f->key);
    const size_t at = text.find(detail::format_guide(f->key));
    ASSERT_NE(at, std::string::npos);
    // Each guide appears after the previous one and only once, though the first path is written
    // twice.
    EXPECT_GT(at, previous);
    EXPECT_EQ(text.find(detail::format_guide(f->key), at + 1), std::string::npos);
    previous = at;
  }
  for (const writers::Format& f : writers::formats()) {
    if (f.suffix.empty()) {
      // Formats without a suffix get no guide, since none of their paths are among those written.
      EXPECT_EQ(text.find(detail::format_guide(f.key)), std::string::npos) << f.key;
    }
  }
  // Names padded to the longest one, in characters; a path written twice
  // is one row, the files in a folder one row for the folder.
  size_t width = 0;
  // The width is the longest name, "x" plus a suffix, since "b" is a single character.
  for (const writers::Format* f : written) width = std::max(width, 1 + f->suffix.size());
  for (const writers::Format* f : written) {
    const std::string row =
        "  x" + std::string(f->suffix) + std::string(width - 1 - f->suffix.size() + 4, ' ') + "\u2014\n";
    const size_t at = text.find(row);
    EXPECT_NE(at, std::string::npos) << row;
    EXPECT_EQ(text.find(row, at + 1), std::string::npos) << row;
  }
  // stat fails for each member of o/b, leaving 0 files and an unknown size.
  EXPECT_NE(text.find("  b" + std::string(width - 1 + 4, ' ') + "0 files, \u2014 (folder)\n"), std::string::npos);
  EXPECT_EQ(text.find("one.dat"), std::string::npos);
}

// However many sessions, the list names the folders of the export's own
// with their counts and what they hold.
TEST(BuildReadme, FoldersOfTheExportByTheirCounts) {
  TempDir tmp;
  std::vector<fs::path> paths{tmp / "x.jsonl"};
  write_file(tmp / "x.jsonl", "{}\n");
  // The 1200 session files plus the screenshot give folder x 1,201 files of 1200 * 2 + 3 = 2403
  // bytes, shown as 2.3 KB.
  for (int i = 0; i < 1200; ++i) {
    paths.push_back(tmp / "x" / ("s" + std::to_string(i) + ".md"));
    write_file(paths.back(), "ab");
  }
  write_file(tmp / "x" / "screenshots" / "a.png", "png");
  paths.push_back(tmp / "x" / "screenshots");
  // Four one-byte files make 4 files, 4 B; the note comes from the format whose own folder under
  // basename x is x_memory.
  for (const char* f : {"SYNTHESIS_PROMPT.md", "SYNTHESIS_PROMPT_with_corpus.md", "corpus.jsonl", "README.md"}) {
    paths.push_back(tmp / "x_memory" / f);
    write_file(paths.back(), "m");
  }
  paths.push_back(tmp / "x.log");
  write_file(tmp / "x.log", "log");
  std::string text =
      build_readme(paths, tmp.path(), {.version = "0.1.9", .session_count = 1200, .turn_count = 1, .basename = "x"});
  EXPECT_NE(text.find("  Files of : x\n"), std::string::npos);
  EXPECT_NE(text.find("What's in this folder\n"
                      "---------------------\n"
                      "  x.jsonl     3 B\n"
                      "  x           1,201 files, 2.3 KB (folder) \u2014 Markdown, one file per session\n"
                      "  x_memory    4 files, 4 B (folder) \u2014 memory bundle: synthesis prompt, prompt with corpus, "
                      "corpus\n"
                      "  x.log       3 B\n\n"),
            std::string::npos)
      << text;
}

TEST(FormatGuides, TitlesAndFixedLines) {
  // The titles every README written so far carries.
  const std::map<std::string_view, std::string_view> titles = {
      {"jsonl", "JSONL  ·  AI-ingestable, one turn per line\n"},
      {"json", "JSON  ·  Full structured export\n"},
      {"md", "Markdown  ·  Human-readable, AI-friendly\n"},
      {"txt", "TXT  ·  Plain concatenated text\n"},
      {"csv", "CSV  ·  Spreadsheet-ready\n"},
      {"openai", "OpenAI messages JSON  ·  API-ready\n"},
      {"memory", "Memory bundle  ·  AI memory-ready (prompt + corpus)\n"},
      {"html", "HTML archive  ·  Browsable and searchable\n"},
  };
  for (const writers::Format& f : writers::formats()) {
    SCOPED_TRACE(f.key);
    std::string_view g = detail::format_guide(f.key);
    const std::string_view title = g.substr(0, g.find('\n') + 1);
    EXPECT_NE(title.find("  ·  "), std::string_view::npos) << title;
    if (titles.contains(f.key)) {
      EXPECT_EQ(title, titles.at(f.key));
    }
    EXPECT_NE(g.find("\n  Best for: "), std::string_view::npos);
    EXPECT_NE(g.find("\n  • "), std::string_view::npos);
    EXPECT_TRUE(g.ends_with("\n"));
  }
  for (const auto& [key, title] : titles) EXPECT_NE(writers::find_format(key), nullptr) << key;
  EXPECT_NE(detail::format_guide("jsonl").find("\n  Schema:  {\"session_id\": str, \"role\": \"user|assistant\",\n"
                                               "            \"content\": str, \"ts\": iso8601, ...}\n"),
            std::string_view::npos);
  EXPECT_NE(detail::format_guide("json").find("\n  Schema:  [{\"session\": {...}, \"turns\": [{...}]}]\n"),
            std::string_view::npos);
  EXPECT_NE(detail::format_guide("csv").find("\n  • Columns: session_id, ts, role, content, source.\n"),
            std::string_view::npos);
  EXPECT_TRUE(detail::format_guide("nope").empty());
}

TEST(WriteReadme, WritesWithPlatformLineEndings) {
  TempDir tmp;
  auto path = write_readme({}, tmp.path(), {.version = "0.1.9"});
  EXPECT_EQ(path, tmp / "README.txt");
  EXPECT_EQ(read_file(path), build_readme({}, tmp.path(), {.version = "0.1.9"}));

  fs::path other;
  {
    quorvel::testing::ScopedOs os(platform::Os::Windows);
    other = write_readme({}, tmp.path(), {.version = "0.1.9"}, "HANDOFF.txt");
  }
  std::string crlf = read_file(other);
  EXPECT_TRUE(crlf.starts_with("QUORVEL EXPORT — START HERE\r\n====="));
  // The first line feed directly follows a carriage return, so no bare line feed comes before the
  // first CR LF.
  EXPECT_EQ(crlf.find("\n"), crlf.find("\r\n") + 1);

  // Every candidate name lies in the missing folder, so no write succeeds and the error surfaces.
  EXPECT_THROW(write_readme({}, tmp / "missing" / "dir", {.version = "0.1.9"}), std::system_error);
}

// The README of an earlier export is never replaced: the next takes README_2.txt.
TEST(WriteReadme, NeverReplacesAnEarlierOne) {
  TempDir tmp;
  write_file(tmp / "README.txt", "earlier export");
  write_file(tmp / "README_3.txt", "another");
  std::vector<fs::path> got;
  // The first call skips README.txt for README_2.txt; the second also finds README_3.txt taken and
  // moves on to README_4.txt.
  for (int i = 0; i < 2; ++i) got.push_back(write_readme({}, tmp.path(), {.version = "0.1.9"}));
  EXPECT_EQ(got, (std::vector<fs::path>{tmp / "README_2.txt", tmp / "README_4.txt"}));
  EXPECT_EQ(read_file(tmp / "README.txt"), "earlier export");
  EXPECT_EQ(read_file(tmp / "README_3.txt"), "another");
}

}  // namespace
}  // namespace quorvel::provenance
