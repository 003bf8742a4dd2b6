/*
 * Exercises the terminal-free question layer: decode_key on raw byte sequences, each state's on()
 * on scripted keys, and the three line parsers on tables of input lines. The state tests build
 * keys directly with ch and the k constants, so they do not depend on decoding.
 */
#include "term/question_state.h"

#include <gtest/gtest.h>

namespace quorvel::term {
namespace {

Key ch(std::string c) { return {Key::Char, std::move(c)}; }
const Key kUp{Key::Up, {}}, kDown{Key::Down, {}}, kEnter{Key::Enter, {}}, kCancel{Key::Cancel, {}},
    kInterrupt{Key::Interrupt, {}};

// Escape (and Ctrl-D) cancel the question; Ctrl-C interrupts the run, at
// every kind of question alike.
TEST(Keys, CancelAndInterruptAtEveryKind) {
  // Each state gets Cancel and then Interrupt and answers the same to both; the text keeps its
  // value, since neither key edits it.
  SelectState select{2, 0};
  CheckboxState checkbox{{true}, 0};
  ConfirmState confirm{true};
  TextState text("x");
  EXPECT_EQ(select.on(kCancel), Step::Cancel);
  EXPECT_EQ(select.on(kInterrupt), Step::Interrupt);
  EXPECT_EQ(checkbox.on(kCancel), Step::Cancel);
  EXPECT_EQ(checkbox.on(kInterrupt), Step::Interrupt);
  EXPECT_EQ(confirm.on(kCancel), Step::Cancel);
  EXPECT_EQ(confirm.on(kInterrupt), Step::Interrupt);
  EXPECT_EQ(text.on(kCancel), Step::Cancel);
  EXPECT_EQ(text.on(kInterrupt), Step::Interrupt);
  EXPECT_EQ(text.value(), "x");
}

TEST(Keys, DecodesSequencesAndCharacters) {
  struct Case {
    std::string_view bytes;
    Key::Kind kind;
    std::size_t used;
  };
  // A lone ESC, "\x1b[" and the first two bytes of a three-byte character all give Ignored with 0
  // bytes used, while "é!" takes only the two bytes of é.
  const Case cases[] = {
      {"\x1b[A", Key::Up, 3},      {"\x1bOB", Key::Down, 3},      {"\x1b[D", Key::Left, 3},
      {"\x1b[1~", Key::Home, 4},   {"\x1b[F", Key::End, 3},       {"\x1b[3~", Key::Delete, 4},
      {"\r", Key::Enter, 1},       {"\x7f", Key::Backspace, 1},   {"\x15", Key::ClearLine, 1},
      {"\x03", Key::Interrupt, 1}, {"\x04", Key::Cancel, 1},      {"\x1bx", Key::Cancel, 1},
      {"\x1b", Key::Ignored, 0},   {"\x1b[", Key::Ignored, 0},    {"\x1b[1;5A", Key::Up, 6},
      {"é!", Key::Char, 2},        {"\xe6\x97", Key::Ignored, 0},
  };
  for (const auto& c : cases) {
    // used starts at 99, so a case expecting 0 shows that decode_key resets it.
    std::size_t used = 99;
    Key k = decode_key(c.bytes, used);
    EXPECT_EQ(k.kind, c.kind) << c.bytes;
    EXPECT_EQ(used, c.used) << c.bytes;
  }
}

TEST(Select, MovesRoundTheListAndSubmits) {
  // Up from 0 wraps to 2 and 'j' wraps back to 0; Down, 'k' and Down then leave 1, and 'x' moves
  // nothing.
  SelectState s{3, 0};
  EXPECT_EQ(s.on(kUp), Step::Continue);
  EXPECT_EQ(s.cursor, 2u);
  s.on(ch("j"));
  EXPECT_EQ(s.cursor, 0u);
  s.on(kDown);
  s.on(ch("k"));
  s.on(kDown);
  s.on(ch("x"));
  EXPECT_EQ(s.cursor, 1u);
  EXPECT_EQ(s.on(kEnter), Step::Submit);
  EXPECT_EQ(s.on(kCancel), Step::Cancel);
}

TEST(Checkbox, ToggleAllInvert) {
  // Down moves to item 1 and Space ticks it; 'i' inverts all three. The first 'a' ticks all
  // because not all were ticked, and the second clears them.
  CheckboxState s{{true, false, false}, 0};
  s.on(kDown);
  s.on(ch(" "));
  EXPECT_EQ(s.ticked, (std::vector<bool>{true, true, false}));
  s.on(ch("i"));
  EXPECT_EQ(s.ticked, (std::vector<bool>{false, false, true}));
  s.on(ch("a"));
  EXPECT_EQ(s.ticked, (std::vector<bool>{true, true, true}));
  s.on(ch("a"));
  EXPECT_EQ(s.ticked, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(s.on(kEnter), Step::Submit);
  EXPECT_EQ(s.on(kCancel), Step::Cancel);
}

TEST(Confirm, LettersAnswerAtOnceEnterTakesDefault) {
  for (bool def : {true, false}) {
    // A key other than y or n continues without touching the default, and Enter then submits it.
    ConfirmState s{def};
    EXPECT_EQ(s.on(ch("x")), Step::Continue);
    EXPECT_EQ(s.on(kEnter), Step::Submit);
    EXPECT_EQ(s.answer, def);
  }
  ConfirmState y{false}, n{true};
  EXPECT_EQ(y.on(ch("Y")), Step::Submit);
  EXPECT_TRUE(y.answer);
  EXPECT_EQ(n.on(ch("n")), Step::Submit);
  EXPECT_FALSE(n.answer);
}

TEST(Text, DefaultIsEditable) {
  // Starts with the cursor after a, b, 日. Backspace removes 日, and Home then 'x' gives x a b with
  // the cursor at 1. Right moves past a, Delete removes b, and End then é gives "xaé".
  TextState s("ab日");
  EXPECT_EQ(s.cursor, 3u);
  s.on({Key::Backspace, {}});
  s.on({Key::Home, {}});
  s.on(ch("x"));
  s.on({Key::Right, {}});
  s.on({Key::Delete, {}});
  s.on({Key::End, {}});
  s.on(ch("é"));
  EXPECT_EQ(s.value(), "xaé");
  s.on({Key::ClearLine, {}});
  s.on(ch("z"));
  EXPECT_EQ(s.value(), "z");
  EXPECT_EQ(s.on(kEnter), Step::Submit);
}

TEST(LineMode, SelectNumbersTextAndEmpty) {
  std::vector<std::string> choices{"chatgpt", "claude", "batch (all conversations)"};
  struct Case {
    std::string_view line;
    std::optional<std::size_t> pick;
  };
  // Empty picks index 0, blanks round a number are trimmed, 0 and 4 are out of range, matching is
  // case-sensitive, and "1x" is neither a number nor a choice.
  const Case cases[] = {{"", 0},        {" 2 ", 1}, {"batch (all conversations)", 2}, {"0", {}}, {"4", {}},
                        {"Claude", {}}, {"1x", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_select_line(c.line, choices), c.pick) << c.line;
}

TEST(LineMode, CheckboxNumbersPresetAndNone) {
  const std::vector<bool> preset{true, false, false};
  struct Case {
    std::string_view line;
    std::optional<std::vector<bool>> ticked;
  };
  // Numbers not listed stay unticked even where the preset ticks them, and "4" is past the three
  // items.
  const Case cases[] = {
      {"", preset},
      {"-", std::vector<bool>{false, false, false}},
      {"2,3", std::vector<bool>{false, true, true}},
      {" 3  1 ,", std::vector<bool>{true, false, true}},
      {"4", std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_checkbox_line(c.line, preset), c.ticked) << c.line;
}

TEST(LineMode, ConfirmWords) {
  // Empty takes whichever default is passed, case and blanks around the word are ignored, and
  // other words give no value.
  EXPECT_EQ(parse_confirm_line("", true), true);
  EXPECT_EQ(parse_confirm_line("", false), false);
  EXPECT_EQ(parse_confirm_line("YES", false), true);
  EXPECT_EQ(parse_confirm_line(" n", true), false);
  EXPECT_EQ(parse_confirm_line("maybe", true), std::nullopt);
}

}  // namespace
}  // namespace quorvel::term
