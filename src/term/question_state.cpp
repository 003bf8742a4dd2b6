/*
 * Runs the questions with no terminal attached. decode_key turns raw input bytes into one Key at a
 * time and reports how many bytes it took, so the caller can keep a buffer across reads. Each
 * state struct takes Keys through on(), updates its cursor, ticks, answer or text, and returns a
 * Step: go on reading, submit, cancel or interrupt. Every on() first asks common_step, so Cancel
 * and Interrupt end each kind of question alike. The parse_*_line functions turn one whole line of
 * piped input into an answer, or into no value when the line is unusable.
 */
#include "term/question_state.h"

#include <algorithm>
#include <charconv>

#include "model/text.h"

namespace quorvel::term {

namespace {

// Trims only blanks and tabs; other whitespace stays part of the value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whole-string decimal only. from_chars takes no sign or blank, a trailing character as in "1x"
// gives no value, and so does an empty string.
std::optional<std::size_t> number(std::string_view s) {
  std::size_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Sequence length from a UTF-8 lead byte. A continuation byte or an invalid lead counts as one
// byte, so scanning always moves forward.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// True only for a Char key that is exactly that one byte.
bool is(const Key& k, char c) { return k.kind == Key::Char && k.text.size() == 1 && k.text[0] == c; }

// Shared list movement; true when the key moved the cursor.
bool move(const Key& key, std::size_t count, std::size_t& cursor) {
  // With count 0 the cursor is left alone. Up adds count - 1 instead of subtracting 1, so the
  // unsigned cursor never goes below zero: with count 3, cursor 0 becomes 2.
  if (count == 0) return false;
  if (key.kind == Key::Up || is(key, 'k')) {
    cursor = (cursor + count - 1) % count;
    return true;
  }
  if (key.kind == Key::Down || is(key, 'j')) {
    cursor = (cursor + 1) % count;
    return true;
  }
  return false;
}

}  // namespace

// used is set to 0 first, so each early return that waits for more bytes reports nothing taken.
Key decode_key(std::string_view b, std::size_t& used) {
  used = 0;
  if (b.empty()) return {};
  auto c = static_cast<unsigned char>(b[0]);
  used = 1;
  // Single control bytes: Ctrl-C, Ctrl-D, CR or LF, DEL or BS, Ctrl-U, Ctrl-A and Ctrl-E.
  switch (c) {
    case 0x03:
      return {Key::Interrupt, {}};
    case 0x04:
      return {Key::Cancel, {}};
    case '\r':
    case '\n':
      return {Key::Enter, {}};
    case 0x7f:
    case 0x08:
      return {Key::Backspace, {}};
    case 0x15:
      return {Key::ClearLine, {}};
    case 0x01:
      return {Key::Home, {}};
    case 0x05:
      return {Key::End, {}};
    default:
      break;
  }
  if (c == 0x1b) {
    if (b.size() == 1) {
      used = 0;  // maybe the start of a sequence still on its way
      return {};
    }
    // ESC and then something that starts no sequence: the Escape key,
    // typed just before another.
    if (b[1] != '[' && b[1] != 'O') return {Key::Cancel, {}};
    // CSI or SS3: parameters, then one final byte.
    std::size_t i = 2;
    while (i < b.size() && (static_cast<unsigned char>(b[i]) < 0x40 || static_cast<unsigned char>(b[i]) > 0x7e)) ++i;
    // No final byte yet: nothing is reported as taken, so the caller waits for the rest, as with
    // "\x1b[" alone.
    if (i >= b.size()) {
      used = 0;
      return {};
    }
    // The whole sequence is consumed even when it maps to no key, so unknown sequences are skipped
    // rather than typed.
    used = i + 1;
    // Parameters are looked at only for '~'; with the letter finals they are ignored, so
    // "\x1b[1;5A" still reads as Up.
    std::string_view params = b.substr(2, i - 2);
    switch (b[i]) {
      case 'A':
        return {Key::Up, {}};
      case 'B':
        return {Key::Down, {}};
      case 'C':
        return {Key::Right, {}};
      case 'D':
        return {Key::Left, {}};
      case 'H':
        return {Key::Home, {}};
      case 'F':
        return {Key::End, {}};
      case '~':
        if (params == "1" || params == "7") return {Key::Home, {}};
        if (params == "4" || params == "8") return {Key::End, {}};
        if (params == "3") return {Key::Delete, {}};
        return {};
      default:
        return {};
    }
  }
  // Any other control byte is taken as one ignored key.
  if (c < 0x20) return {};
  std::size_t n = utf8_length(c);
  // A multi-byte character split across reads waits until its remaining bytes arrive.
  if (b.size() < n) {
    used = 0;
    return {};
  }
  used = n;
  return {Key::Char, std::string(b.substr(0, n))};
}

namespace {

// The keys every question treats alike; Continue for the others.
Step common_step(const Key& key) {
  if (key.kind == Key::Interrupt) return Step::Interrupt;
  if (key.kind == Key::Cancel) return Step::Cancel;
  return Step::Continue;
}

}  // namespace

Step SelectState::on(const Key& key) {
  if (Step s = common_step(key); s != Step::Continue) return s;
  // Enter submits only when there is something to choose; with count 0 it falls through and does
  // nothing.
  if (key.kind == Key::Enter && count > 0) return Step::Submit;
  move(key, count, cursor);
  return Step::Continue;
}

Step CheckboxState::on(const Key& key) {
  if (Step s = common_step(key); s != Step::Continue) return s;
  if (key.kind == Key::Enter) return Step::Submit;
  // A movement key ends the handling here, so 'j' and 'k' never reach the letter checks. On an
  // empty list move returns false, and the Space branch checks the cursor bound.
  if (move(key, ticked.size(), cursor)) return Step::Continue;
  if (is(key, ' ') && cursor < ticked.size()) {
    ticked[cursor] = !ticked[cursor];
  } else if (is(key, 'a')) {
    // 'a' ticks all unless all are already ticked; on an empty list all_of is true and the fill
    // changes nothing.
    bool all = std::all_of(ticked.begin(), ticked.end(), [](bool t) { return t; });
    std::fill(ticked.begin(), ticked.end(), !all);
  } else if (is(key, 'i')) {
    ticked.flip();
  }
  return Step::Continue;
}

Step ConfirmState::on(const Key& key) {
  if (Step s = common_step(key); s != Step::Continue) return s;
  // Enter submits the answer as it stands, which is the default until a letter sets it.
  if (key.kind == Key::Enter) return Step::Submit;
  if (is(key, 'y') || is(key, 'Y')) {
    answer = true;
    return Step::Submit;
  }
  if (is(key, 'n') || is(key, 'N')) {
    answer = false;
    return Step::Submit;
  }
  return Step::Continue;
}

// Splits the initial text by lead byte and clamps the last length to the bytes that remain, so a
// cut-off sequence at the end becomes a shorter entry. The cursor starts after the last entry, so
// typing appends.
TextState::TextState(std::string_view initial) {
  for (std::size_t i = 0; i < initial.size();) {
    std::size_t n = std::min(utf8_length(static_cast<unsigned char>(initial[i])), initial.size() - i);
    chars.emplace_back(initial.substr(i, n));
    i += n;
  }
  cursor = chars.size();
}

Step TextState::on(const Key& key) {
  if (Step s = common_step(key); s != Step::Continue) return s;
  switch (key.kind) {
    case Key::Enter:
      return Step::Submit;
    case Key::Char:
      // key.text goes in as one element, matching decode_key's one code point per Char key.
      chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(cursor), key.text);
      ++cursor;
      break;
    case Key::Left:
      if (cursor > 0) --cursor;
      break;
    case Key::Right:
      if (cursor < chars.size()) ++cursor;
      break;
    case Key::Home:
      cursor = 0;
      break;
    case Key::End:
      cursor = chars.size();
      break;
    case Key::Backspace:
      // Removes the element before the cursor, and the cursor moves onto its place.
      if (cursor > 0) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(--cursor));
      break;
    case Key::Delete:
      if (cursor < chars.size()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(cursor));
      break;
    case Key::ClearLine:
      chars.clear();
      cursor = 0;
      break;
    default:
      break;
  }
  return Step::Continue;
}

std::string TextState::value() const {
  std::string out;
  for (const auto& c : chars) out += c;
  return out;
}

// Empty picks the first choice, and a number in range counts from 1, so "2" gives index 1.
// Otherwise the trimmed text must equal a choice exactly, case included; an out-of-range number
// also falls through to this text match.
std::optional<std::size_t> parse_select_line(std::string_view line, const std::vector<std::string>& choices) {
  if (choices.empty()) return std::nullopt;
  std::string_view t = trim(line);
  if (t.empty()) return 0;
  if (auto n = number(t); n && *n >= 1 && *n <= choices.size()) return *n - 1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == t) return i;
  }
  return std::nullopt;
}

// One bad token rejects the whole line. Separators may repeat or trail, so " 3  1 ," ticks 1 and
// 3, and a repeated number just ticks again. Numbers not listed come out unticked, whatever preset
// says.
std::optional<std::vector<bool>> parse_checkbox_line(std::string_view line, const std::vector<bool>& preset) {
  std::string_view t = trim(line);
  if (t.empty()) return preset;
  std::vector<bool> ticked(preset.size(), false);
  if (t == "-") return ticked;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == ',' || t[i] == ' ' || t[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = t.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = t.size();
    auto n = number(t.substr(i, end - i));
    if (!n || *n < 1 || *n > preset.size()) return std::nullopt;
    ticked[*n - 1] = true;
    i = end;
  }
  return ticked;
}

std::optional<bool> parse_confirm_line(std::string_view line, bool default_yes) {
  // Trimmed and lowered first, so "YES" and " n" are both recognised.
  std::string t = ascii_lower(trim(line));
  if (t.empty()) return default_yes;
  if (t == "y" || t == "yes") return true;
  if (t == "n" || t == "no") return false;
  return std::nullopt;
}

}  // namespace quorvel::term
