// Text and time values shared by every reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace quorvel {

// What stands for a code point where the bytes are not UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// One character of UTF-8 text: its code point and the bytes it takes.
struct Utf8Char {
  char32_t cp;
  std::size_t len;
  bool valid() const { return cp != kNotUtf8; }
};

// The character that starts at s[at] (at < s.size()). Bytes that do not
// form a well-formed sequence (overlong forms, surrogates, values beyond
// U+10FFFF, a sequence cut short) give kNotUtf8 and the length of the
// ill-formed part: the lead byte and the continuation bytes that could still
// have completed it, the unit that one U+FFFD replaces.
inline Utf8Char decode_utf8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kNotUtf8, 1};
  }
  std::size_t k = 1;
  for (; k < len && at + k < s.size(); ++k) {
    const unsigned char next = byte(at + k);
    if (k == 1 ? (next < lo || next > hi) : (next < 0x80 || next > 0xBF)) break;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (k < len) return {kNotUtf8, k};
  return {cp, len};
}

// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by one
// U+FFFD.
std::string decode_replacing(std::string_view bytes);

// Appends the code point as UTF-8.
void append_code_point(std::string& out, char32_t cp);

// Characters as an editor counts them in UTF-8: every byte that does not
// continue a sequence starts one.
std::size_t char_count(std::string_view s);

// The first `count` characters (counted as above); the whole text when
// shorter.
std::string_view first_chars(std::string_view s, std::size_t count);

// ASCII letters in lower case; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// A count with "," between groups of three digits: "1,234,567".
std::string thousands(unsigned long long n);

// A count as people read it: "1 session", "0 sessions", "30,001 sessions".
// The noun is English and takes "s" in the plural.
std::string count_text(unsigned long long n, std::string_view noun);

// True for the white-space characters that trimming removes: U+0009-000D,
// U+001C-001F, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_trim_space(char32_t c);

// A word character of any script: a Unicode letter (Lu, Ll, Lt, Lm, Lo) or
// number (Nd, Nl, No), or the underscore.
bool is_word_char(char32_t c);

// The text without white space (as above) at both ends.
std::string_view trim_view(std::string_view s);
inline std::string trim(std::string_view s) { return std::string(trim_view(s)); }

// Unicode lower case, code point by code point (U+0130 becomes "i" and a
// combining dot above, as in full case mapping; a final capital sigma is not
// treated apart). Bytes that are not UTF-8 are kept.
std::string lower(std::string_view s);

// The text with every white-space character (as above) removed.
std::string remove_space(std::string_view s);

// True when the text holds a control character: C0 (NUL included), DEL or
// C1 (U+0080-U+009F).
bool has_control_chars(std::string_view s);

// Appends the text as it may reach a terminal: C0 controls other than tab
// and line feed become their Control Pictures (U+2400 + code, ESC as "␛"),
// DEL becomes "␡", a C1 control becomes "␛" followed by its 7-bit final
// character (CSI, U+009B, as "␛["), and bytes that are not UTF-8 become
// U+FFFD. A carriage return just before a line feed belongs to that line
// ending and is left out; the writer puts the platform's line ending there.
void append_visible_controls(std::string& out, std::string_view text);
std::string visible_controls(std::string_view text);

// The text without terminal colour codes (SGR: ESC "[", digits, ";" or
// ":", then "m"), which command output that a tool stored keeps; every
// other control stays, for the writers to show.
std::string without_colour_codes(std::string_view text);

// The message text inside any stored content shape; never fails.
std::string extract_text(const json::Opt& value);

// A stored time as text: text unchanged, numbers (seconds, or milliseconds
// above 1e12) as ISO 8601 UTC; no value for anything else or out of range.
std::optional<std::string> to_iso(const json::Opt& value);

// As to_iso, and a text of 10 to 13 digits alone (an epoch count that was
// written out as a string) converted like the number: for stores known to
// write their times that way.
std::optional<std::string> to_iso_digits(const json::Opt& value);

// Used by tests.
namespace detail {

std::optional<std::string> to_iso_number(double value);

}  // namespace detail

}  // namespace quorvel
