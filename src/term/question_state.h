// The questions' behaviour apart from any terminal: keys in, state out,
// and the one-line answers of non-interactive input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::term {

// Escape and Ctrl-D are Cancel (the question goes unanswered); Ctrl-C is
// Interrupt (the run ends).
struct Key {
  enum Kind { Char, Up, Down, Left, Right, Home, End, Backspace, Delete, Enter, ClearLine, Cancel, Interrupt, Ignored };
  Kind kind = Ignored;
  std::string text;  // the character typed, for Char
};

// Decodes the key at the start of `bytes`; `used` gets the bytes it took
// (0 when the bytes may be an incomplete sequence, a lone ESC included: the
// caller takes a lone ESC as Cancel once no more bytes follow).
Key decode_key(std::string_view bytes, std::size_t& used);

enum class Step { Continue, Submit, Cancel, Interrupt };

// Single choice: Up/Down (k/j) move round the list, Enter submits.
struct SelectState {
  std::size_t count = 0;
  std::size_t cursor = 0;
  Step on(const Key& key);
};

// Multiple choice: Up/Down (k/j) move, Space toggles, "a" ticks all (clears
// all when all are ticked), "i" inverts, Enter submits.
struct CheckboxState {
  std::vector<bool> ticked;
  std::size_t cursor = 0;
  Step on(const Key& key);
};

// Yes/no: "y"/"n" answer at once, Enter takes the default.
struct ConfirmState {
  bool answer = true;  // the default until a key decides
  Step on(const Key& key);
};

// Text entry, pre-filled and editable: arrows, Home/End, Backspace, Delete,
// Ctrl-U clears, Enter submits.
struct TextState {
  std::vector<std::string> chars;  // one code point each
  std::size_t cursor = 0;
  explicit TextState(std::string_view initial = {});
  Step on(const Key& key);
  std::string value() const;
};

// One line of non-interactive input. No value means the line is unusable.
// Single choice: a 1-based number or the exact choice text; empty = first.
std::optional<std::size_t> parse_select_line(std::string_view line, const std::vector<std::string>& choices);
// Multiple choice: numbers apart by commas or blanks; empty = `preset`; "-" = none.
std::optional<std::vector<bool>> parse_checkbox_line(std::string_view line, const std::vector<bool>& preset);
// Yes/no: y, yes, n, no in any case; empty = the default.
std::optional<bool> parse_confirm_line(std::string_view line, bool default_yes);

}  // namespace quorvel::term
