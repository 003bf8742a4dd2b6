// Interactive questions. On a terminal (standard input and the console both
// terminals) they take keys in raw mode and redraw in place; otherwise each
// question prints itself, numbers its choices and reads one line. A
// cancelled question (Esc, Ctrl-D, end of input) gives no value; Ctrl-C at a
// question ends the run as an interrupt does anywhere else.
//
// Line mode: single choice takes a 1-based number or the exact choice text
// (empty = first choice); multiple choice takes numbers apart by commas or
// blanks (empty = the pre-ticked items, "-" = none); yes/no takes y/yes/n/no
// (empty = default); text takes the line as typed (empty = default). An
// unusable line prints a notice and asks again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/console.h"

namespace quorvel::term {

inline constexpr std::string_view kCheckboxHint = "(space to toggle, enter to confirm)";
// What a terminal shows in place of kCheckboxHint, where Esc also works.
inline constexpr std::string_view kCheckboxKeysHint = "(space to toggle, enter to confirm, esc to cancel)";

// An item of a multiple-choice question; the answer lists values, not labels.
struct Choice {
  std::string label;
  std::string value;
  bool checked = false;
};

// Where a question reads keys and draws; defaults to standard input and
// console(). A flow that asks also reports its failures to `err`
// (error_console() by default).
struct QuestionIo {
  int in_fd = 0;
  Console* out = nullptr;
  Console* err = nullptr;
};

// Prints the question with its answer as a question shows once answered,
// without asking it: for an answer given on the command line.
void answered(std::string_view question, std::string_view answer, Console& out = console());

// The chosen text; the first choice starts under the cursor.
std::optional<std::string> select(std::string_view question, const std::vector<std::string>& choices,
                                  QuestionIo io = {});

// The values of the ticked items, in list order.
std::optional<std::vector<std::string>> checkbox(std::string_view question, const std::vector<Choice>& choices,
                                                 std::string_view hint = kCheckboxHint, QuestionIo io = {});

std::optional<bool> confirm(std::string_view question, bool default_yes = true, QuestionIo io = {});

// The text as entered; the default is pre-filled and editable.
std::optional<std::string> text(std::string_view question, std::string_view default_text = {}, QuestionIo io = {});

}  // namespace quorvel::term
