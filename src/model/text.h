// Text and time values shared by every reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace quorvel {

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
// treated apart). Bytes that are not valid UTF-8 are kept.
std::string lower(std::string_view s);

// The text with every white-space character (as above) removed.
std::string remove_space(std::string_view s);

// The message text inside any stored content shape; never fails.
std::string extract_text(const json::Opt& value);

// A stored time as text: text unchanged, numbers (seconds, or milliseconds
// above 1e12) as ISO 8601 UTC; no value for anything else or out of range.
std::optional<std::string> to_iso(const json::Opt& value);

// Used by tests.
namespace detail {

std::optional<std::string> to_iso_number(double value);

}  // namespace detail

}  // namespace quorvel
