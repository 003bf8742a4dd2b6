// Line mode of the questions, fed through a pipe; the terminal mode is
// covered by the end-to-end tests in a pseudo-terminal.
#include "term/questions.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel::term {
namespace {

using quorvel::testing::Input;

// One pipe feeds five questions in turn, which works only because each line read stops at its
// newline. "9" is refused and the second line matches the second choice by its text. "2 3" ticks B
// and C and drops A's pre-tick. "y\r" is yes with the CR removed. The empty line takes the
// default, and the last question meets end of input.
TEST(Questions, LineModeAnswersInSequence) {
  Input in("9\nclaude\n2 3\ny\r\n\n");
  std::string shown;
  Console out(&shown, false, 80);
  QuestionIo io{in.fd(), &out};
  EXPECT_EQ(select("Which?", {"chatgpt", "claude"}, io), "claude");
  EXPECT_EQ(checkbox("Pick", {{"A", "a", true}, {"B [b]", "b"}, {"C", "c"}}, kCheckboxHint, io),
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(confirm("Copy?", false, io), true);
  EXPECT_EQ(text("Dir:", "/tmp/out", io), "/tmp/out");
  EXPECT_EQ(text("Again:", "x", io), std::nullopt);  // end of input

  EXPECT_NE(shown.find("? Which?\n  1) chatgpt\n  2) claude\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Not a usable answer: 9"), std::string::npos);
  EXPECT_NE(shown.find("? Pick (space to toggle, enter to confirm)\n  1) [x] A\n  2) [ ] B [b]\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("? Copy? (y/N) Yes\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("? Dir: (/tmp/out) /tmp/out\n"), std::string::npos) << shown;
}

// Each question gets its own empty pipe, so each meets end of input before any answer and gives no
// value.
TEST(Questions, EndOfInputCancelsEveryKind) {
  std::string shown;
  Console out(&shown, false, 80);
  Input a(""), b(""), c("");
  EXPECT_EQ(select("Q", {"x"}, {a.fd(), &out}), std::nullopt);
  EXPECT_EQ(checkbox("Q", {{"x", "x", true}}, kCheckboxHint, {b.fd(), &out}), std::nullopt);
  EXPECT_EQ(confirm("Q", true, {c.fd(), &out}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::term
