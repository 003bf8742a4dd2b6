#include "cli/output_picker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "writers/common.h"
#include "writers/formats.h"

namespace quorvel::cli {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

using quorvel::testing::Input;

std::vector<Session> one_session_with_image() {
  Session s;
  s.source = "copilot-chat";
  s.editor = "vscode";
  s.session_id = "abc";
  s.turns.push_back({"user", "look", std::nullopt, std::nullopt, {{"image/png", kPng, std::nullopt, "shot"}}});
  s.turns.push_back({"assistant", "seen", std::nullopt, std::nullopt, {}});
  return {s};
}

struct ScreenshotCase {
  const char* name;
  const char* answer;
  long listed;  // entries named "screenshots" in the written list
};

// Names the case in test listings instead of dumping its bytes.
// gtest looks for this name to print a case.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const ScreenshotCase& c, std::ostream* os) { *os << c.name; }

class PickerScreenshots : public ::testing::TestWithParam<ScreenshotCase> {};

// JSON and JSONL both save the images; each reports the same folder.
TEST_P(PickerScreenshots, FolderStandsOnceForEachWriterThatSavedIt) {
  const auto& c = GetParam();
  testing::TempDir tmp;
  testing::ScopedEnv home("HOME", tmp.path().string());
  Input in(std::string("\n2,1\n") + c.answer + "\n" + (tmp / "out").string() + "\nx\n");
  std::string shown;
  term::Console out(&shown, false, 200);

  auto run = select_output_and_write(one_session_with_image(), {}, {in.fd(), &out});

  ASSERT_TRUE(run.result) << shown;
  EXPECT_EQ(run.status, Status::Ok);
  const auto& [written, dir] = *run.result;
  EXPECT_EQ(dir, tmp / "out");
  EXPECT_EQ(
      std::count_if(written.begin(), written.end(), [](const fs::path& p) { return p.filename() == "screenshots"; }),
      c.listed);
  EXPECT_EQ(fs::exists(tmp / "out" / "screenshots"), c.listed > 0);
  EXPECT_EQ(written.front(), tmp / "out" / "x.jsonl");  // table order, whatever the order typed
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[written.size() - 2], tmp / "out" / "x.log");
  EXPECT_EQ(written.back(), tmp / "out" / "README.txt");

  std::string log = testing::read_file(tmp / "out" / "x.log");
  std::size_t events = 0;
  for (auto at = log.find("wrote screenshots ("); at != std::string::npos; at = log.find("wrote screenshots (", at + 1))
    ++events;
  EXPECT_EQ(static_cast<long>(events), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Answers, PickerScreenshots,
                         ::testing::Values(ScreenshotCase{"On", "y", 2}, ScreenshotCase{"Off", "n", 0}),
                         [](const ::testing::TestParamInfo<ScreenshotCase>& p) { return std::string(p.param.name); });

TEST(Picker, NothingToWriteAsksNothing) {
  Input in("");
  std::string shown;
  term::Console out(&shown, false, 200);
  EXPECT_FALSE(select_output_and_write({}, {}, {in.fd(), &out}).result);
  EXPECT_THAT(shown, HasSubstr("No sessions to write."));
  EXPECT_THAT(shown, Not(HasSubstr("Output options")));
}

// Every question answered by the options: nothing is read, each answer is
// shown as a question answered.
TEST(Picker, OptionsAnswerTheQuestions) {
  testing::TempDir tmp;
  Input in("");
  std::string shown, errors;
  term::Console out(&shown, false, 200), err(&errors, false, 200);
  OutputOptions options;
  options.merged = true;
  options.formats = std::vector<std::string>{"md", "jsonl"};
  options.screenshots = false;
  options.out_dir = (tmp / "deep" / "out").string();
  options.pattern = "x";

  auto run = select_output_and_write(one_session_with_image(), options, {in.fd(), &out, &err});

  ASSERT_TRUE(run.result) << shown;
  EXPECT_EQ(run.status, Status::Ok);
  EXPECT_EQ(run.result->first.front(), tmp / "deep" / "out" / "x.jsonl");
  EXPECT_TRUE(fs::exists(tmp / "deep" / "out" / "x.md"));  // merged: one Markdown file
  EXPECT_FALSE(fs::exists(tmp / "deep" / "out" / "screenshots"));
  EXPECT_THAT(shown, HasSubstr("? Output shape: Merge everything into one — single conversation corpus\n"
                               "? Output formats: jsonl (AI-ingestable, one turn per line), markdown (human-readable)\n"
                               "? Include screenshots / image attachments (saved to screenshots/ folder)? No\n"
                               "? Output directory: " +
                               (tmp / "deep" / "out").string() +
                               "\n"
                               "? Filename pattern (tokens: {source} {date} {time}): x\n"));
  EXPECT_EQ(errors, "");
}

// Under `yes` the questions no option answers take their defaults.
TEST(Picker, YesTakesTheDefaults) {
  testing::TempDir tmp;
  testing::ScopedEnv home("HOME", tmp.path().string());
  Input in("");
  std::string shown;
  term::Console out(&shown, false, 200);
  OutputOptions options;
  options.out_dir = "~/out";
  options.yes = true;

  auto run = select_output_and_write(one_session_with_image(), options, {in.fd(), &out});

  ASSERT_TRUE(run.result) << shown;
  std::vector<std::string> names;
  for (const auto& p : run.result->first) names.push_back(p.filename().string());
  // Only the pre-ticked JSON Lines, with screenshots, separate, the default pattern.
  ASSERT_EQ(names.size(), 4u) << shown;
  EXPECT_TRUE(names[0].starts_with("quorvel_copilot-chat_") && names[0].ends_with(".jsonl")) << names[0];
  EXPECT_EQ(names[1], "screenshots");
  EXPECT_EQ(names[3], "README.txt");
  EXPECT_THAT(shown, HasSubstr("? Output shape: Keep separate — one record per session\n"));
}

// What cannot be done goes to the error console and makes the status Failed;
// a failing format costs only itself.
TEST(Picker, FailuresGiveTheFailedStatus) {
  testing::TempDir tmp;
  testing::write_file(tmp / "blocked", "a file in the way");
  // JSON and JSON Lines cannot save their images beside their files.
  testing::write_file(tmp / "out" / "screenshots", "a file in the way");
  std::string shown, errors;
  term::Console out(&shown, false, 200), err(&errors, false, 200);
  OutputOptions options;
  options.yes = true;
  options.formats = std::vector<std::string>{"jsonl", "json", "md"};
  options.pattern = "x";

  options.out_dir = (tmp / "blocked" / "out").string();
  Input none("");
  auto blocked = select_output_and_write(one_session_with_image(), options, {none.fd(), &out, &err});
  EXPECT_EQ(blocked.status, Status::Failed);
  EXPECT_FALSE(blocked.result);
  EXPECT_THAT(errors, HasSubstr("Cannot create output directory: " + (tmp / "blocked" / "out").string()));

  errors.clear();
  options.out_dir = (tmp / "out").string();
  auto partly = select_output_and_write(one_session_with_image(), options, {none.fd(), &out, &err});
  EXPECT_EQ(partly.status, Status::Failed);
  ASSERT_TRUE(partly.result);
  EXPECT_THAT(errors, HasSubstr("✗ jsonl (AI-ingestable, one turn per line) failed:"));
  EXPECT_THAT(errors, HasSubstr("✗ json (full structured) failed:"));
  EXPECT_THAT(shown, Not(HasSubstr("failed:")));
  // The failed formats left nothing; the per-session Markdown keeps its own screenshots.
  EXPECT_FALSE(fs::exists(tmp / "out" / "x.jsonl"));
  EXPECT_TRUE(fs::exists(tmp / "out" / "x" / "copilot-chat_abc.md"));
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "x" / "screenshots"));
  EXPECT_TRUE(fs::exists(tmp / "out" / "README.txt"));
}

// A format that fails partway takes back what it made: its own folder, and
// the images it added to the shared screenshots folder, not those that stood
// there before. The output folder lies so deep that the second session's
// long image name no longer fits in a path, after the first one's was saved.
TEST(Picker, AFailedFormatLeavesNothingHalfMade) {
  testing::TempDir tmp;
  fs::path deep = tmp.path();
  while (deep.string().size() < 4000) deep /= std::string(std::min<size_t>(200, 4000 - deep.string().size()), 'd');
  auto sessions = one_session_with_image();
  sessions.push_back(sessions.front());
  sessions.back().session_id.clear();
  for (int i = 0; i < 80; ++i) sessions.back().session_id += "\u65e5";  // 240 bytes of name
  std::error_code ec;
  fs::create_directories(deep / "screenshots", ec);
  ASSERT_FALSE(ec) << ec.message();
  { std::ofstream(deep / "screenshots" / "earlier.png") << "kept"; }
  std::string shown, errors;
  term::Console out(&shown, false, 200), err(&errors, false, 200);
  OutputOptions options;
  options.yes = true;
  options.formats = std::vector<std::string>{"json", "md", "txt"};
  options.pattern = "x";
  options.out_dir = deep.string();
  Input none("");

  auto run = select_output_and_write(sessions, options, {none.fd(), &out, &err});

  ASSERT_TRUE(run.result) << errors;
  EXPECT_EQ(run.status, Status::Failed);
  EXPECT_THAT(errors, HasSubstr("✗ json (full structured) failed:"));
  EXPECT_THAT(errors, HasSubstr("✗ markdown (human-readable) failed:"));
  std::vector<std::string> shots;
  for (const auto& e : fs::directory_iterator(deep / "screenshots")) shots.push_back(e.path().filename().string());
  EXPECT_EQ(shots, std::vector<std::string>{"earlier.png"});
  EXPECT_FALSE(fs::exists(deep / "x"));  // the per-session folder went with its format
  // The images saved once for the run went with the run.
  for (const auto& e : fs::directory_iterator(deep))
    EXPECT_FALSE(e.path().filename().string().starts_with(".quorvel-images")) << e.path();
  EXPECT_TRUE(fs::exists(deep / "x.txt"));
  EXPECT_FALSE(fs::exists(deep / "x.json"));
}

}  // namespace
}  // namespace quorvel::cli

namespace quorvel::cli {
namespace {

// Put together at run time so that the repository holds no key-shaped text.
std::string fake_key() { return std::string("gh") + "p_" + std::string(30, 'k') + "0a1B2c"; }

struct RedactCase {
  const char* name;
  redact::Mode mode;
  bool jsonl_masked;
  bool memory_masked;
  std::vector<std::string> notes;
};

// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class PickerRedaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(PickerRedaction, MasksTheFilesTheModeNamesAndCountsWithoutRepeatingAValue) {
  const RedactCase& c = GetParam();
  testing::TempDir tmp;
  Input in("");
  std::string shown, errors;
  term::Console out(&shown, false, 200), err(&errors, false, 200);
  OutputOptions options;
  options.formats = std::vector<std::string>{"jsonl", "memory"};
  options.screenshots = false;
  options.out_dir = tmp.path().string();
  options.pattern = "x";
  options.redact = c.mode;
  Session s;
  s.source = "cline";
  s.session_id = "t-1";
  s.turns.push_back({"user", "token is " + fake_key() + " and " + fake_key(), std::nullopt, std::nullopt, {}});

  auto run = select_output_and_write({s}, options, {in.fd(), &out, &err});

  ASSERT_TRUE(run.result) << shown << errors;
  const std::string jsonl = testing::read_file(tmp / "x.jsonl");
  const std::string corpus = testing::read_file(tmp / "x_memory" / "corpus.jsonl");
  EXPECT_EQ(jsonl.find(fake_key()) == std::string::npos, c.jsonl_masked);
  EXPECT_EQ(corpus.find(fake_key()) == std::string::npos, c.memory_masked);
  std::vector<std::string> notes;
  for (const auto& n : run.notes) notes.push_back(n.text);
  EXPECT_EQ(notes, c.notes);
  const std::string log = testing::read_file(tmp / "x.log");
  EXPECT_THAT(log, HasSubstr(std::string("  redact        : ") + std::string(redact::mode_name(c.mode)) + "\n"));
  if (c.mode != redact::Mode::None) {
    EXPECT_THAT(log, HasSubstr("  github-token  : 2\n"));
  }
  EXPECT_EQ(log.find(fake_key()), std::string::npos);
  EXPECT_EQ(shown.find(fake_key()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PickerRedaction,
    ::testing::Values(
        RedactCase{"Share",
                   redact::Mode::Share,
                   false,
                   true,
                   {"2 likely secrets masked in memory: github-token 2",
                    "jsonl still holds 2 likely secrets; --redact all masks them"}},
        RedactCase{"All", redact::Mode::All, true, true, {"2 likely secrets masked in jsonl, memory: github-token 2"}},
        RedactCase{"None", redact::Mode::None, false, false, {}}),
    [](const ::testing::TestParamInfo<RedactCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorvel::cli

namespace quorvel::cli {
namespace {

// Every file under the folder by its relative path, with its bytes; the run
// log and the README say when they were written and are only named.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const bool dated = e.path().extension() == ".log" || rel.starts_with("README");
    files[rel] = dated ? std::string() : testing::read_file(e.path());
  }
  return files;
}

std::vector<Session> sessions_for_every_writer() {
  std::vector<Session> sessions;
  for (int i = 0; i < 6; ++i) {
    auto s = one_session_with_image().front();
    s.session_id = i == 5 ? "id0" : "id" + std::to_string(i);  // a repeated id takes its "_2" file
    s.source = i % 2 == 0 ? "claude-code" : "cline";
    s.title = "Title " + std::to_string(i);
    s.created = fmt::format("2024-0{}-01T10:00:00Z", 1 + i);
    s.turns.push_back({"user", fmt::format("second question {}", i), std::nullopt, std::nullopt, {}});
    sessions.push_back(std::move(s));
  }
  return sessions;
}

// Formats written at once give the files that one after another give.
TEST(Picker, FormatsWrittenAtOnceWriteTheSameFilesAsOneAfterAnother) {
  const auto sessions = sessions_for_every_writer();
  for (const char* shape : {"separate", "merged"}) {
    std::map<std::string, std::string> trees[2];
    for (int jobs : {1, 2}) {
      testing::TempDir tmp;
      testing::ScopedEnv env("QUORVEL_WRITE_JOBS", std::to_string(jobs));
      std::string shown, errors;
      term::Console out(&shown, false, 200), err(&errors, false, 200);
      OutputOptions options;
      options.yes = true;
      options.merged = std::string(shape) == "merged";
      options.formats = std::vector<std::string>{};
      for (const writers::Format& f : writers::formats()) options.formats->emplace_back(f.key);
      options.screenshots = true;
      options.pattern = "x";
      options.out_dir = (tmp / "out").string();
      Input none("");

      auto run = select_output_and_write(sessions, options, {none.fd(), &out, &err});

      ASSERT_EQ(run.status, Status::Ok) << errors;
      trees[jobs - 1] = tree_of(tmp / "out");
    }
    EXPECT_GT(trees[0].size(), 20U) << shape;
    EXPECT_EQ(trees[0], trees[1]) << shape;
  }
}

}  // namespace
}  // namespace quorvel::cli
