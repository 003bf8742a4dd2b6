#include "cli/output_picker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "writers/common.h"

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

  auto result = select_output_and_write(one_session_with_image(), {in.fd(), &out});

  ASSERT_TRUE(result) << shown;
  const auto& [written, dir] = *result;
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
  EXPECT_FALSE(select_output_and_write({}, {in.fd(), &out}));
  EXPECT_THAT(shown, HasSubstr("No sessions to write."));
  EXPECT_THAT(shown, Not(HasSubstr("Output options")));
}

}  // namespace
}  // namespace quorvel::cli
