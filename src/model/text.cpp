#include "model/text.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/bytes8.h"

namespace quorvel {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string extract(json::Element v);

// Trims in place, so the common single-part result is never copied again.
std::string trimmed(std::string s) {
  std::string_view t = trim_view(s);
  if (t.size() == s.size()) return s;
  const auto begin = static_cast<size_t>(t.data() - s.data());
  s.erase(begin + t.size());
  s.erase(0, begin);
  return s;
}

std::string join_lines(json::Array items, bool keep_empty) {
  std::string out;
  bool first = true;
  for (json::Element e : items) {
    std::string part = extract(e);
    if (part.empty() && !keep_empty) continue;
    if (first) {
      out = std::move(part);
    } else {
      out += '\n';
      out += part;
    }
    first = false;
  }
  return trimmed(std::move(out));
}

// Recursion depth is bounded by the reader's nesting limit.
std::string extract(json::Element v) {
  switch (json::kind(v)) {
    case json::Kind::Text:
      return std::string(json::text(v));
    case json::Kind::Map: {
      for (std::string_view key : {"text", "value", "content", "message", "body"}) {
        json::Opt member = json::get(v, key);
        if (!member) continue;
        std::string got = extract(*member);
        if (!got.empty()) return got;
      }
      json::Opt parts = json::get(v, "parts");
      if (json::is_array(parts)) return join_lines(json::array_of(*parts), true);
      return {};
    }
    case json::Kind::List:
      return join_lines(json::array_of(v), false);
    default:
      return {};
  }
}

// Python's round-half-even on a double.
double round_half_even(double x) {
  double r = std::round(x);
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

// Seconds of 0001-01-01T00:00:00 and 9999-12-31T23:59:59 from the epoch.
constexpr std::int64_t kMinSeconds = -62'135'596'800;
constexpr std::int64_t kMaxSeconds = 253'402'300'799;

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Proleptic Gregorian date of a day count from 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_trim_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_view(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = decode_utf8(s, begin);
    if (!c.valid() || !is_trim_space(c.cp)) break;
    begin += c.len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && is_continuation(s[start]) && end - start < 4) --start;
    const Utf8Char c = decode_utf8(s, start);
    if (start + c.len != end || !c.valid() || !is_trim_space(c.cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !is_continuation(c);
  return n;
}

std::string_view first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size() && seen < count; ++seen) {
    ++i;
    while (i < s.size() && is_continuation(s[i])) ++i;
  }
  return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string thousands(unsigned long long n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string count_text(unsigned long long n, std::string_view noun) {
  std::string out = thousands(n);
  out += ' ';
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const Utf8Char c = decode_utf8(s, i);
    if (c.cp < 0x80) {
      out += ascii_lower(s[i]);
    } else if (!c.valid()) {
      out.append(s.substr(i, c.len));
    } else if (c.cp == 0x130) {
      // The one character whose lower case is two: "i" and a combining dot above.
      out += "i\xcc\x87";
    } else {
      append_code_point(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.cp))));
    }
    i += c.len;
  }
  return out;
}

std::string remove_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII is never white space; Base64 payloads are all of it.
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) > 0x20 && static_cast<unsigned char>(s[run]) < 0x80) {
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid() || !is_trim_space(c.cp)) out.append(s.substr(i, c.len));
    i += c.len;
  }
  return out;
}

namespace {

// Bytes that pass through unchanged: printable ASCII, tab and line feed.
constexpr std::array<bool, 256> plain_bytes() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<size_t>(c)] = true;
  t['\t'] = true;
  t['\n'] = true;
  return t;
}
constexpr auto kPlain = plain_bytes();

// Marks (high bit set) the bytes of w that a text shown as it is must
// look at: C0 controls (tab and line feed among them), DEL, and 0xC2, which
// leads the C1 controls.
inline std::uint64_t control_marks(std::uint64_t w) {
  return bytes8::below_space(w) | bytes8::equal_to(w, 0x7F) | bytes8::equal_to(w, 0xC2);
}

// The text of valid UTF-8 with its controls shown: only the marked bytes
// need a look, and the text between them is copied as it stands.
void append_visible_controls_valid(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;
  size_t i = 0;
  while (i < n) {
    i = bytes8::skip_unmarked(text, i, control_marks);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c == '\t' || c == '\n') {
      ++i;
      continue;
    }
    if (c >= 0x20 && c != 0x7F && c != 0xC2) {
      ++i;  // left of a mark on a big-endian machine, or past the last word
      continue;
    }
    if (c == 0xC2) {
      // Valid UTF-8: a continuation byte follows.
      const unsigned char next = p[i + 1];
      if (next > 0x9F) {
        i += 2;
        continue;
      }
      out.append(text.data() + run, i - run);
      // A C1 control is the 7-bit escape sequence ESC Fe written as one
      // character; show it in that form.
      append_code_point(out, 0x241B);
      out += static_cast<char>(next - 0x40);
      i += 2;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
      // A carriage return before a line feed belongs to the line ending.
    } else {
      append_code_point(out, c == 0x7F ? 0x2421 : 0x2400 + c);
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

}  // namespace

void append_code_point(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool has_control_chars(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

void append_visible_controls(std::string& out, std::string_view text) {
  // Nearly every text is valid UTF-8, which a vectorised check confirms at
  // memory speed; only the rest is decoded one character at a time.
  if (simdjson::validate_utf8(text.data(), text.size())) {
    append_visible_controls_valid(out, text);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && kPlain[p[run]]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
      ++i;
    } else if (c < 0x20) {
      append_code_point(out, 0x2400 + c);
      ++i;
    } else if (c == 0x7F) {
      append_code_point(out, 0x2421);
      ++i;
    } else {
      const Utf8Char ch = decode_utf8(text, i);
      if (!ch.valid()) {
        append_code_point(out, 0xFFFD);
      } else if (ch.cp <= 0x9F) {
        // A C1 control is the 7-bit escape sequence ESC Fe written as one
        // character; show it in that form.
        append_code_point(out, 0x241B);
        out += static_cast<char>(ch.cp - 0x40);
      } else {
        out.append(text.data() + i, ch.len);
      }
      i += ch.len;
    }
  }
}

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_visible_controls(out, text);
  return out;
}

std::string extract_text(const json::Opt& value) { return value ? extract(*value) : std::string(); }

std::optional<std::string> to_iso(const json::Opt& value) {
  if (!value) return std::nullopt;
  switch (json::kind(*value)) {
    case json::Kind::Text:
      return std::string(json::text(*value));
    case json::Kind::Number:
    case json::Kind::Bool: {
      std::optional<double> d = json::number(*value);
      return d ? detail::to_iso_number(*d) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> to_iso_digits(const json::Opt& value) {
  if (!json::is_text(value)) return to_iso(value);
  const std::string_view text = json::text(value);
  // Ten digits are seconds from September 2001 on, thirteen milliseconds;
  // shorter runs (a year, "20240501") are no epoch count and stay text.
  const bool digits = text.size() >= 10 && text.size() <= 13 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(text);
  return detail::to_iso_number(std::strtod(std::string(text).c_str(), nullptr));
}

namespace detail {

std::optional<std::string> to_iso_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double seconds = value > 1e12 ? value / 1000.0 : value;
  double whole = 0;
  double frac = std::modf(seconds, &whole);
  double micros = round_half_even(frac * 1e6);
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1.0;
  } else if (micros < 0) {
    micros += 1e6;
    whole -= 1.0;
  }
  // Compared as doubles first: the whole part may be far beyond 64 bits.
  if (whole < static_cast<double>(kMinSeconds) || whole > static_cast<double>(kMaxSeconds)) return std::nullopt;
  const auto secs = static_cast<std::int64_t>(whole);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, rem / 3600,
                                rem / 60 % 60, rem % 60);
  const auto us = static_cast<int>(micros);
  if (us != 0) out += fmt::format(".{:06}", us);
  out += "+00:00";
  return out;
}

}  // namespace detail

std::string without_colour_codes(std::string_view text) {
  std::size_t esc = text.find('\x1b');
  if (esc == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; esc != std::string_view::npos; esc = text.find('\x1b', esc + 1)) {
    std::size_t k = esc + 1;
    if (k >= text.size() || text[k] != '[') continue;
    ++k;
    while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == ';' || text[k] == ':')) ++k;
    if (k >= text.size() || text[k] != 'm') continue;
    out.append(text.substr(from, esc - from));
    from = k + 1;
    esc = k;
  }
  out.append(text.substr(from));
  return out;
}

std::string decode_replacing(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid()) {
      out.append(bytes.substr(i, c.len));
    } else {
      append_code_point(out, 0xFFFD);
    }
    i += c.len;
  }
  return out;
}

}  // namespace quorvel
