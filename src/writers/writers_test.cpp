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

std::string wrapped_png() {
  std::string s(kPngB64);
  s.insert(40, "\n");
  s.insert(20, " ");
  return s;
}

ImageAttachment inline_image(std::string data, std::optional<std::string> alt, std::string mime = "image/png") {
  return ImageAttachment{std::move(mime), std::move(data), std::nullopt, std::move(alt)};
}

ImageAttachment path_image(std::string path, std::string mime, std::optional<std::string> alt) {
  return ImageAttachment{std::move(mime), std::nullopt, std::move(path), std::move(alt)};
}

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
  s3.turns.push_back(
      Turn{"gpt-4o", "dup session", std::nullopt, std::nullopt, {inline_image(std::string(kPngB64), "again")}});
  return {s1, s2, s3};
}

struct Case {
  std::string name;
  bool with_sessions;
  bool merged;
  bool screenshots;
  platform::Os os;
  std::vector<std::string_view> formats;  // empty: every format
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using Tree = std::map<std::string, std::string>;

Tree read_tree(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    tree[fs::relative(e.path(), root).generic_string()] = testing::read_file(e.path());
  }
  return tree;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string visible(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The first differing line of two texts, with carriage returns shown.
std::string line_diff(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool ha = static_cast<bool>(std::getline(a, la));
    bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "texts differ only in the final line feed";
    if (ha != hb || la != lb) {
      return "line " + std::to_string(n) + ":\n  expected: " + (ha ? visible(la) : "<end>") +
             "\n  actual:   " + (hb ? visible(lb) : "<end>");
    }
  }
}

// "YYYY-MM-DD HH:MM".
bool is_minute_time(std::string_view s) {
  constexpr std::string_view shape = "dddd-dd-dd dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

// The bundle README names the time it was written; tests compare a placeholder.
std::string hide_time(std::string text) {
  constexpr std::string_view lead = "Generated by Quorvel on ";
  size_t at = text.find(lead);
  if (at != std::string::npos && is_minute_time(std::string_view(text).substr(at + lead.size(), 16))) {
    text.replace(at + lead.size(), 16, "<NOW>");
  }
  return text;
}

Tree run_case(const Case& c, const TempDir& tmp) {
  ScopedEnv home("HOME", tmp.path().string() + "/home");
  const std::string png = decode_base64(kPngB64).value();
  testing::write_file(tmp / "home/pics/shot.PNG", png);
  testing::write_file(tmp / "home/pics/clip", png);
  fs::path out = tmp / "out";
  fs::create_directories(out);
  Sessions sessions = c.with_sessions ? fixture_sessions() : Sessions{};

  platform::Os saved_os = platform::current_os();
  platform::set_current_os(c.os);
  std::string returned;
  for (const Format& f : formats()) {
    // The archive has tests of its own (html_archive_test.cpp); its style
    // sheet and script would only repeat in every case here.
    if (c.formats.empty() ? f.key == "html" : std::find(c.formats.begin(), c.formats.end(), f.key) == c.formats.end()) {
      continue;
    }
    for (const auto& p : f.write(sessions, out / "export", c.merged, {.include_screenshots = c.screenshots})) {
      returned += std::string(f.key) + ": " + fs::relative(p, out).generic_string() + "\n";
    }
  }
  platform::set_current_os(saved_os);

  Tree tree = read_tree(out);
  for (auto& [name, bytes] : tree) {
    bytes = replace_all(bytes, tmp.path().string(), "<TMP>");
    if (name.ends_with("README.md")) bytes = hide_time(bytes);
  }
  tree["RETURNED_PATHS"] = returned;
  return tree;
}

void write_tree(const fs::path& root, const Tree& tree) {
  fs::remove_all(root);
  for (const auto& [name, bytes] : tree) testing::write_file(root / name, bytes);
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, MatchesExpectedFiles) {
  const Case& c = GetParam();
  TempDir tmp;
  Tree got = run_case(c, tmp);
  fs::path expected_dir = fs::path(QUORVEL_TEST_DATA) / "writers" / c.name;
  if (platform::env("QUORVEL_UPDATE_GOLDEN").value_or("") == "1") {
    write_tree(expected_dir, got);
    GTEST_SKIP() << "rewrote " << expected_dir;
  }
  Tree want = read_tree(expected_dir);
  ASSERT_FALSE(want.empty()) << "no expected files in " << expected_dir << " (run with QUORVEL_UPDATE_GOLDEN=1)";
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << c.name << ": missing " << name;
    } else if (it->second != bytes) {
      ADD_FAILURE() << c.name << "/" << name << " differs at " << line_diff(bytes, it->second);
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) ADD_FAILURE() << c.name << ": unexpected file " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, Golden,
    ::testing::Values(Case{"merged", true, true, true, platform::Os::Linux, {}},
                      Case{"per_session", true, false, true, platform::Os::Linux, {}},
                      Case{"no_screenshots", true, false, false, platform::Os::Linux, {"jsonl", "json", "md"}},
                      Case{"windows", true, true, false, platform::Os::Windows, {}},
                      Case{"empty_merged", false, true, true, platform::Os::Linux, {}},
                      Case{"empty_per_session", false, false, true, platform::Os::Linux, {}}),
    [](const auto& p) { return p.param.name; });

// Where a control byte may stand in a document: tab and line feed, and a
// carriage return only as part of a Windows line ending.
std::string first_control_byte(std::string_view text, bool crlf) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n') continue;
    if (c == '\r' && crlf && i + 1 < text.size() && text[i + 1] == '\n') continue;
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return "byte " + std::to_string(c) + " at " + std::to_string(i);
  }
  return "";
}

TEST(Writers, DocumentsHoldNoRawControlBytesAndJsonKeepsTheExactText) {
  for (platform::Os os : {platform::Os::Linux, platform::Os::Windows}) {
    TempDir tmp;
    Tree tree = run_case(Case{"controls", true, true, false, os, {}}, tmp);
    for (const auto& [name, bytes] : tree) {
      if (!name.ends_with(".md") && !name.ends_with(".txt")) continue;
      EXPECT_EQ(first_control_byte(bytes, os == platform::Os::Windows), "") << name;
    }
    // JSON Lines carries the content exactly, escaped.
    std::istringstream lines(tree.at("export.jsonl"));
    std::string first;
    std::getline(lines, first);
    if (first.ends_with('\r')) first.pop_back();
    json::Reader reader;
    auto line = reader.parse(first);
    ASSERT_TRUE(line);
    EXPECT_EQ(json::text(json::get(*line, "content")), fixture_sessions()[0].turns[0].content);
    EXPECT_EQ(first_control_byte(first, false), "");
  }
}

TEST(Writers, LinksPlantedWhereTheExportWritesAreReplacedNotFollowed) {
  TempDir tmp;
  testing::write_file(tmp / "victim", "keep me");
  fs::create_directories(tmp / "out");
  const char* names[] = {"export.json",
                         "export.jsonl",
                         "export.md",
                         "export.txt",
                         "export.csv",
                         "export.openai.json",
                         "export/copilot-chat_a_b_1.md",
                         "export/session_session.md",
                         "export_memory/corpus.jsonl",
                         "export_memory/SYNTHESIS_PROMPT.md",
                         "export_memory/SYNTHESIS_PROMPT_with_corpus.md",
                         "export_memory/README.md",
                         "export_html/index.html",
                         "export_html/sessions/0.html",
                         "export_html/data/sessions.js",
                         "screenshots/a_b_1_000_00_c7a9c45fd419.png",
                         "screenshots/a_b_1_001_01_shot.PNG"};
  for (const char* name : names) {
    fs::create_directories((tmp / "out" / name).parent_path());
    fs::create_symlink(tmp / "victim", tmp / "out" / name);
  }
  ScopedEnv home("HOME", tmp.path().string());
  testing::write_file(tmp / "pics/shot.PNG", decode_base64(kPngB64).value());
  const WriteOptions on{.include_screenshots = true};
  for (const Format& f : formats()) {
    f.write(fixture_sessions(), tmp / "out/export", true, on);
    if (f.key == "md") f.write(fixture_sessions(), tmp / "out/export", false, on);
  }
  EXPECT_EQ(testing::read_file(tmp / "victim"), "keep me");
  for (const char* name : names) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "out" / name))) << name;
  }
}

TEST(Writers, ALinkWhereAFolderOfTheExportBelongsFailsTheWriter) {
  TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / "out");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/export");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/export_memory");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/export_html");
  EXPECT_THROW(write_markdown(fixture_sessions(), tmp / "out/export", false, {}), WriteError);
  EXPECT_THROW(write_memory_bundle(fixture_sessions(), tmp / "out/export", false, {}), WriteError);
  EXPECT_THROW(write_html(fixture_sessions(), tmp / "out/export", false, {}), WriteError);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

Sessions one_session_with_image() {
  Session s{"src", "ed", std::nullopt, std::nullopt, "id", std::nullopt, std::nullopt, {}};
  s.turns.push_back(Turn{"user", "hi", std::nullopt, std::nullopt, {inline_image(std::string(kPngB64), "pic")}});
  return {s};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Writers, BaseNameWithADotLosesItsSuffixInEveryFormat) {
  TempDir tmp;
  Sessions sessions = fixture_sessions();
  fs::path base = tmp / "export.old";
  EXPECT_EQ(write_json(sessions, base, true), Paths{tmp / "export.json"});
  EXPECT_EQ(write_jsonl(sessions, base, true), Paths{tmp / "export.jsonl"});
  EXPECT_EQ(write_csv(sessions, base, true), Paths{tmp / "export.csv"});
  EXPECT_EQ(write_openai(sessions, base, true), Paths{tmp / "export.openai.json"});
  EXPECT_EQ(write_txt(sessions, base, true), Paths{tmp / "export.txt"});
  EXPECT_EQ(write_markdown(sessions, base, true), Paths{tmp / "export.md"});
  EXPECT_EQ(write_markdown(sessions, base, false).front(), tmp / "export/copilot-chat_a_b_1.md");
  EXPECT_EQ(write_memory_bundle(sessions, base, true).front(), tmp / "export_memory/SYNTHESIS_PROMPT.md");
}

TEST(Writers, JsonFilesNeverAppearHalfWritten) {
  TempDir tmp;
  // A file where the screenshots folder belongs fails the writer before the
  // document is complete.
  testing::write_file(tmp / "screenshots", "in the way");
  EXPECT_THROW(write_json(one_session_with_image(), tmp / "export", true, {.include_screenshots = true}), WriteError);
  // The output path taken by a folder fails at the very end.
  fs::create_directories(tmp / "export.openai.json");
  EXPECT_THROW(write_openai(one_session_with_image(), tmp / "export", true), WriteError);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"export.openai.json", "screenshots"}));
}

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
  write_memory_bundle({}, tmp / "export", true);
  EXPECT_EQ(testing::read_file(tmp / "export_memory/MEMORY.md"), "mine");
  EXPECT_EQ(testing::read_file(tmp / "export_memory/corpus.jsonl"), "\n");
}

TEST(Writers, MemoryBundleHeadingsLeadStraightIntoTheirBlocks) {
  TempDir tmp;
  write_memory_bundle({}, tmp / "export", false);
  std::string prompt = testing::read_file(tmp / "export_memory/SYNTHESIS_PROMPT.md");
  std::string readme = testing::read_file(tmp / "export_memory/README.md");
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

TEST(Writers, DateTimeIsLocalMinutes) { EXPECT_TRUE(is_minute_time(datetime_now_str())) << datetime_now_str(); }

}  // namespace
}  // namespace quorvel::writers
