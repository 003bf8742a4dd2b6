// Golden-file tests: a small set of sessions written in every format and
// both shapes, compared byte for byte with the files under
// tests/data/writers/<case>/. QUORVEL_UPDATE_GOLDEN=1 rewrites them.
#include "writers/writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "model/json.h"
#include "platform/os.h"
#include "support/test_support.h"
#include "writers/common.h"
#include "writers/formats.h"
#include "writers/output_file.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A 1x1 PNG, split over lines and spaces the way some stores keep it.
constexpr std::string_view kPngB64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The insert at 40 is done first so that the later insert at 20 does not shift it. The result has
// a space at offset 20 and a line feed at offset 41 inside the base64.
std::string wrapped_png() {
  std::string s(kPngB64);
  s.insert(40, "\n");
  s.insert(20, " ");
  return s;
}

// Fields in order: MIME type, inline data, path and alt text. An inline image has no path, and a
// path image has no data.
ImageAttachment inline_image(std::string data, std::optional<std::string> alt, std::string mime = "image/png") {
  return ImageAttachment{std::move(mime), std::move(data), std::nullopt, std::move(alt)};
}

ImageAttachment path_image(std::string path, std::string mime, std::optional<std::string> alt) {
  return ImageAttachment{std::move(mime), std::nullopt, std::move(path), std::move(alt)};
}

// s1 carries commas, quotes, a line break and terminal escapes in its identifying fields. s2 has
// empty strings and roles outside user/assistant/system. s3 shares s1's source and session id, so
// formats that key sessions by id meet a duplicate.
Sessions fixture_sessions() {
  Session s1{"copilot-chat",
             "vscode",
             "/home/u/proj, \"x\"",
             "abc123",
             "a/b:1",
             "Café, \"quoted\"\nline 2 \x1b]0;title\x07",
             "2025-01-31T14:05:00+00:00",
             {}};
  s1.turns.push_back(Turn{"user",
                          "Hello\twörld 日本 \"q\" back\\slash\nline2\r\ncrlf \x01 ctrl\n"
                          // What chats carry to a terminal: bold, a clipboard write (OSC 52), a
                          // link (OSC 8), a lone carriage return, DEL and a C1 CSI.
                          "Set model to \x1b[1mSonnet 5\x1b[22m \x1b]52;c;cHduZWQ=\x07 "
                          "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ hidden\rshown \x7f \xc2\x9b"
                          "2J",
                          "2025-01-31T14:05:01+00:00",
                          std::nullopt,
                          {inline_image(wrapped_png(), "diagram")}});
  // Images that writers must handle as they are: malformed inline data, a path under "~" with an
  // upper-case extension, and a path with no extension, an empty alt and a MIME type in capitals.
  s1.turns.push_back(Turn{"assistant",
                          "# Heading in content\n---\n```code```",
                          "2025-01-31T14:05:02+00:00",
                          "gpt-4o",
                          {inline_image("iVBOé=", "bad"), path_image("~/pics/shot.PNG", "image/png", std::nullopt),
                           path_image("~/pics/clip", "IMAGE/PNG", "")}});
  s1.turns.push_back(Turn{"tool", "", std::nullopt, std::nullopt, {}});

  Session s2{"", "cli", std::nullopt, std::nullopt, "", "", "", {}};
  s2.turns.push_back(Turn{"USER",
                          "Upper-case role",
                          std::nullopt,
                          std::nullopt,
                          {inline_image("QUJDRA", "unfinished"), path_image("file:///tmp/x.png", "image/png", "uri")}});
  s2.turns.push_back(Turn{"function_call", "f()", std::nullopt, std::nullopt, {}});
  s2.turns.push_back(Turn{"system", "sys", std::nullopt, std::nullopt, {}});

  Session s3{"copilot-chat", "cursor", "", std::nullopt, "a/b:1", std::nullopt, std::nullopt, {}};
  // Told in the documents only: the formats that keep fields stay as they were.
  s3.gone_since = "2025-02-03T04:05:06Z";
  s3.turns.push_back(
      Turn{"gpt-4o", "dup session", std::nullopt, std::nullopt, {inline_image(std::string(kPngB64), "again")}});
  return {s1, s2, s3};
}

// One golden case. Its name is the folder under tests/data/writers and also the gtest parameter
// name, and os is the platform the writers act as.
struct Case {
  std::string name;
  bool with_sessions;
  bool merged;
  bool screenshots;
  platform::Os os;
  std::vector<std::string_view> formats;  // empty: every format
};

// The archive has tests of its own (html_archive_test.cpp); its style sheet
// and script would only repeat in every case here.
constexpr std::string_view kTestedElsewhere = "html";

// The formats that keep images: those whose files change without them.
std::vector<std::string_view> image_formats() {
  std::vector<std::string_view> keys;
  for (const Format& f : formats()) {
    if (f.saves_images) keys.push_back(f.key);
  }
  return keys;
}

// gtest looks for this name to print a case.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using Tree = std::map<std::string, std::string>;

// Keys are relative paths with forward slashes, so trees compare alike on every platform. Only
// regular files are kept, so empty folders leave no trace, and a missing root gives an empty tree.
Tree read_tree(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    tree[fs::relative(e.path(), root).generic_string()] = testing::read_file(e.path());
  }
  return tree;
}

// "YYYY-MM-DD HH:MM".
bool is_minute_time(std::string_view s) {
  // 'd' marks a digit position and every other character must match exactly. For example,
  // "2025-01-31 14:05" passes, while "2025-1-31 14:05" fails on its length of 15.
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

// The bundle README names the time it was written; tests compare a placeholder.
std::string hide_time(std::string text) {
  constexpr std::string_view kLead = "Generated by Quorvel on ";
  size_t at = text.find(kLead);
  // Only the first occurrence is replaced, and only when the 16 characters after the lead have the
  // exact minute shape.
  if (at != std::string::npos && is_minute_time(std::string_view(text).substr(at + kLead.size(), 16))) {
    text.replace(at + kLead.size(), 16, "<NOW>");
  }
  return text;
}

Tree run_case(const Case& c, const TempDir& tmp) {
  // HOME points into the temp folder, so the fixture's "~/pics/shot.PNG" and "~/pics/clip" resolve
  // to the PNG files written just below.
  ScopedEnv home("HOME", tmp.path().string() + "/home");
  const std::string png = decode_base64(kPngB64).value();
  testing::write_file(tmp / "home/pics/shot.PNG", png);
  testing::write_file(tmp / "home/pics/clip", png);
  fs::path out = tmp / "out";
  fs::create_directories(out);
  Sessions sessions = c.with_sessions ? fixture_sessions() : Sessions{};

  std::string returned;
  {
    // Writers act as on c.os only inside this block; the scope ends before the files are read
    // back.
    testing::ScopedOs os(c.os);
    for (const Format& f : formats()) {
      // The HTML archive is skipped, and so is any format the case does not list when its list is
      // non-empty.
      if (f.key == kTestedElsewhere ||
          (!c.formats.empty() && std::find(c.formats.begin(), c.formats.end(), f.key) == c.formats.end())) {
        continue;
      }
      // All formats share the out folder and the base "export". Each returned path is recorded as
      // "key: relative path" so that the golden files also pin the return values.
      for (const auto& p : f.write(sessions, out / "export", c.merged, {.include_screenshots = c.screenshots})) {
        returned += std::string(f.key) + ": " + fs::relative(p, out).generic_string() + "\n";
      }
    }
  }

  Tree tree = read_tree(out);
  for (auto& [name, bytes] : tree) {
    // Absolute temp paths differ on every run; replacing them with <TMP> keeps the expected bytes
    // stable.
    bytes = testing::replace_all(bytes, tmp.path().string(), "<TMP>");
    if (name.ends_with("README.md")) bytes = hide_time(bytes);
  }
  // Stored as a pseudo-file, so the returned paths are compared and rewritten like any output
  // file.
  tree["RETURNED_PATHS"] = returned;
  return tree;
}

void write_tree(const fs::path& root, const Tree& tree) {
  fs::remove_all(root);
  for (const auto& [name, bytes] : tree) testing::write_file(root / name, bytes);
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, MatchesExpectedFiles) {
  ASSERT_NE(find_format(kTestedElsewhere), nullptr) << "the format left to its own tests is gone";
  const Case& c = GetParam();
  TempDir tmp;
  Tree got = run_case(c, tmp);
  fs::path expected_dir = fs::path(QUORVEL_TEST_DATA) / "writers" / c.name;
  // With the variable set to "1", the expected folder is replaced by what this run wrote, and the
  // test is skipped instead of compared.
  if (platform::env("QUORVEL_UPDATE_GOLDEN").value_or("") == "1") {
    write_tree(expected_dir, got);
    GTEST_SKIP() << "rewrote " << expected_dir;
  }
  Tree want = read_tree(expected_dir);
  ASSERT_FALSE(want.empty()) << "no expected files in " << expected_dir << " (run with QUORVEL_UPDATE_GOLDEN=1)";
  // Checked in both directions: each expected file must exist with equal bytes, and the next loop
  // rejects any produced file the expectation lacks.
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << c.name << ": missing " << name;
    } else if (it->second != bytes) {
      ADD_FAILURE() << c.name << "/" << name << " differs at " << testing::line_diff(bytes, it->second);
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) ADD_FAILURE() << c.name << ": unexpected file " << name;
  }
}

// no_screenshots runs only the formats that save images, since the other formats' files do not
// change with the switch. The windows case exercises CR LF output, and the two empty cases write
// zero sessions in each shape.
INSTANTIATE_TEST_SUITE_P(Writers, Golden,
                         ::testing::Values(Case{"merged", true, true, true, platform::Os::Linux, {}},
                                           Case{"per_session", true, false, true, platform::Os::Linux, {}},
                                           Case{"no_screenshots", true, false, false, platform::Os::Linux,
                                                image_formats()},
                                           Case{"windows", true, true, false, platform::Os::Windows, {}},
                                           Case{"empty_merged", false, true, true, platform::Os::Linux, {}},
                                           Case{"empty_per_session", false, false, true, platform::Os::Linux, {}}),
                         [](const auto& p) { return p.param.name; });

// Where a control byte may stand in a document: tab and line feed, and a
// carriage return only as part of a Windows line ending.
std::string first_control_byte(std::string_view text, bool crlf) {
  // Returns an empty string when nothing is found, otherwise the first offending byte and its
  // offset.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n') continue;
    // A CR passes only when Windows line endings are expected and it stands directly before an LF.
    if (c == '\r' && crlf && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // In UTF-8, U+0080–U+009F are 0xC2 followed by 0x80–0x9F. For example, the fixture's
    // "\xc2\x9b" would be reported as "byte 194" at the 0xC2.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return "byte " + std::to_string(c) + " at " + std::to_string(i);
  }
  return "";
}

TEST(Writers, DocumentsHoldNoRawControlBytesAndJsonKeepsTheExactText) {
  for (platform::Os os : {platform::Os::Linux, platform::Os::Windows}) {
    TempDir tmp;
    // "controls" is not a golden case; it only runs the fixture merged, without screenshots, on
    // each OS.
    Tree tree = run_case(Case{"controls", true, true, false, os, {}}, tmp);
    for (const auto& [name, bytes] : tree) {
      if (!name.ends_with(".md") && !name.ends_with(".txt")) continue;
      EXPECT_EQ(first_control_byte(bytes, os == platform::Os::Windows), "") << name;
    }
    // JSON Lines carries the content exactly, escaped.
    std::istringstream lines(tree.at("export.jsonl"));
    std::string first;
    std::getline(lines, first);
    // getline splits on LF only, so the CR of a Windows line ending is dropped before parsing.
    if (first.ends_with('\r')) first.pop_back();
    json::Reader reader;
    auto line = reader.parse(first);
    ASSERT_TRUE(line);
    // After parsing, the content equals the original byte for byte, control characters included,
    // while the raw line holds none of them unescaped.
    EXPECT_EQ(json::text(json::get(*line, "content")), fixture_sessions()[0].turns[0].content);
    EXPECT_EQ(first_control_byte(first, false), "");
  }
}

// Writes every format in both shapes, with screenshots.
void write_every_format(const fs::path& base) {
  const WriteOptions on{.include_screenshots = true};
  for (const Format& f : formats()) {
    for (bool merged : {true, false}) f.write(fixture_sessions(), base, merged, on);
  }
}

// A first export learns every file name the formats write. A link to "victim" is then planted at
// each name before exporting again into "out".
TEST(Writers, LinksPlantedWhereTheExportWritesAreReplacedNotFollowed) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  testing::write_file(tmp / "pics/shot.PNG", decode_base64(kPngB64).value());
  // Every file the formats write, learnt from a first export.
  fs::create_directories(tmp / "first");
  write_every_format(tmp / "first/export");
  const Tree written = read_tree(tmp / "first");
  ASSERT_FALSE(written.empty());

  testing::write_file(tmp / "victim", "keep me");
  for (const auto& [name, bytes] : written) {
    fs::create_directories((tmp / "out" / name).parent_path());
    fs::create_symlink(tmp / "victim", tmp / "out" / name);
  }
  write_every_format(tmp / "out/export");
  EXPECT_EQ(testing::read_file(tmp / "victim"), "keep me");
  for (const auto& [name, bytes] : written) {
    // symlink_status does not follow links, so this shows that the link itself was replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "out" / name))) << name;
  }
}

TEST(Writers, ALinkWhereAFolderOfTheExportBelongsFailsTheWriter) {
  for (const Format& f : formats()) {
    if (!f.folder) continue;
    SCOPED_TRACE(f.key);
    TempDir tmp;
    fs::create_directories(tmp / "elsewhere");
    fs::create_directories(tmp / "out");
    // The folder the format owns for this base is made a link to "elsewhere". The writer must
    // throw and put nothing behind the link.
    fs::create_directory_symlink(tmp / "elsewhere", *own_folder(f, tmp / "out/export"));
    EXPECT_THROW(f.write(fixture_sessions(), tmp / "out/export", false, {}), WriteError);
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  }
}

Sessions one_session_with_image() {
  Session s{"src", "ed", std::nullopt, std::nullopt, "id", std::nullopt, std::nullopt, {}};
  s.turns.push_back(Turn{"user", "hi", std::nullopt, std::nullopt, {inline_image(std::string(kPngB64), "pic")}});
  return {s};
}

// Sorted so that the expected vector does not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The hand-off README knows a format's folder by the entries it holds; a
// real write must make them.
TEST(Writers, EveryFormatFolderHoldsWhatItsRowSays) {
  for (const Format& f : formats()) {
    // A format whose first folder_holds entry is empty declares no entries and is skipped; empty
    // entries later in the list are skipped as well.
    if (f.folder_holds.front().empty()) continue;
    for (bool merged : {false, true}) {
      TempDir tmp;
      f.write(fixture_sessions(), tmp / "export", merged, {});
      const fs::path folder = *own_folder(f, tmp / "export");
      for (std::string_view entry : f.folder_holds) {
        if (entry.empty()) continue;
        EXPECT_TRUE(fs::exists(folder / entry)) << f.key << " " << entry << " merged " << merged;
      }
    }
  }
}

// What a format writes for a base name lies at, or below, the paths its row
// claims for that name without its suffix: the paths the reservation of a
// new export's name checks.
TEST(Writers, BaseNameWithADotLosesItsSuffixInEveryFormat) {
  for (const Format& f : formats()) {
    for (bool merged : {true, false}) {
      SCOPED_TRACE(std::string(f.key) + (merged ? " merged" : " per session"));
      TempDir tmp;
      const Paths claimed = claimed_paths(f, tmp / "export");
      // Written under "export.old" but checked against the claims for "export", so each format
      // must drop ".old". For example, p = tmp/export.json against c = tmp/export.json gives ".",
      // which counts as inside, while an empty result or a leading ".." counts as outside.
      const Paths written = f.write(fixture_sessions(), tmp / "export.old", merged, {});
      ASSERT_FALSE(written.empty());
      for (const fs::path& p : written) {
        const bool inside = std::any_of(claimed.begin(), claimed.end(), [&](const fs::path& c) {
          const fs::path rel = p.lexically_relative(c);
          return !rel.empty() && *rel.begin() != "..";
        });
        EXPECT_TRUE(inside) << p;
      }
    }
  }
}

TEST(Writers, JsonFilesNeverAppearHalfWritten) {
  TempDir tmp;
  // A file where the screenshots folder belongs fails the writer before the
  // document is complete.
  testing::write_file(tmp / "screenshots", "in the way");
  // A file sits where the screenshots folder belongs, so saving the image throws and no
  // export.json may appear.
  EXPECT_THROW(write_json(one_session_with_image(), tmp / "export", true, {.include_screenshots = true}), WriteError);
  // The output path taken by a folder fails at the very end.
  fs::create_directories(tmp / "export.openai.json");
  EXPECT_THROW(write_openai(one_session_with_image(), tmp / "export", true), WriteError);
  // Only the two planted entries remain: neither writer left its output or a temporary file.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"export.openai.json", "screenshots"}));
}

// A screenshots folder from an earlier run is returned when the switch is on, even though no
// session has images. With the switch off, only the document is returned.
TEST(Writers, LeftoverScreenshotsFolderIsReportedWhenTheSwitchIsOn) {
  TempDir tmp;
  fs::create_directories(tmp / "screenshots");
  Sessions no_images = fixture_sessions();
  for (auto& s : no_images) {
    for (auto& t : s.turns) t.images.clear();
  }
  const WriteOptions on{.include_screenshots = true};
  EXPECT_EQ(write_json(no_images, tmp / "export", true, on), (Paths{tmp / "export.json", tmp / "screenshots"}));
  EXPECT_EQ(write_jsonl(no_images, tmp / "export", true, on), (Paths{tmp / "export.jsonl", tmp / "screenshots"}));
  EXPECT_EQ(write_json(no_images, tmp / "export", true), Paths{tmp / "export.json"});
}

TEST(Writers, MemoryBundleReplacesItsFilesAndKeepsOthers) {
  TempDir tmp;
  write_memory_bundle(fixture_sessions(), tmp / "export", false);
  testing::write_file(tmp / "export_memory/MEMORY.md", "mine");
  testing::write_file(tmp / "export_memory/corpus.jsonl", "stale");
  // A second bundle with no sessions, in the other shape, rewrites corpus.jsonl (an empty corpus
  // is a single line feed) but leaves MEMORY.md, which the user placed there, as it was.
  write_memory_bundle({}, tmp / "export", true);
  EXPECT_EQ(testing::read_file(tmp / "export_memory/MEMORY.md"), "mine");
  EXPECT_EQ(testing::read_file(tmp / "export_memory/corpus.jsonl"), "\n");
}

TEST(Writers, MemoryBundleHeadingsLeadStraightIntoTheirBlocks) {
  TempDir tmp;
  write_memory_bundle({}, tmp / "export", false);
  std::string prompt = testing::read_file(tmp / "export_memory/SYNTHESIS_PROMPT.md");
  std::string readme = testing::read_file(tmp / "export_memory/README.md");
  // Each lead joins a heading to the first characters of its block, so a blank line or other text
  // between them fails the search.
  for (std::string_view lead :
       {"## Memory types\n- **user** \u2014 ", "## What NOT to save\n- ", "## Rules\n- Aim for ",
        "Example output:\n```\n=== FILE: MEMORY.md ===\n", "## Corpus\nThe ", "## File format\n\n**MEMORY.md**"}) {
    EXPECT_NE(prompt.find(lead), std::string::npos) << lead;
  }
  for (std::string_view lead : {"### Option 1 \u2014 single paste (simple)\n1. Open ",
                                "### Option 2 \u2014 separate (for large corpora)\n1. Open ", "## How to use\n\n###",
                                "## Target\n\nOutput matches "}) {
    EXPECT_NE(readme.find(lead), std::string::npos) << lead;
  }
}

// The check takes the shape only, not the actual clock value.
TEST(Writers, DateTimeIsLocalMinutes) { EXPECT_TRUE(is_minute_time(datetime_now_str())) << datetime_now_str(); }

}  // namespace
}  // namespace quorvel::writers
