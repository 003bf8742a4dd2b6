#include "model/json.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "model/bytes8.h"

namespace quorvel::json {

namespace {

using simdjson::dom::element_type;

// A number that does not fit a 64-bit integer or a double is stored as a
// string with this prefix followed by the number's source text. The prefix
// starts with NUL and ESC, which a real document practically never holds at
// the start of a string.
constexpr std::string_view kNumberTag{"\0\x1bqv#", 5};

// Whether the text is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_token(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool token_is_integer(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

// A number token beyond what simdjson holds: an integer outside both 64-bit
// ranges, or any number beyond double range.
bool is_wide_number(std::string_view tok) {
  if (token_is_integer(tok)) {
    std::int64_t s;
    std::uint64_t u;
    auto r1 = std::from_chars(tok.data(), tok.data() + tok.size(), s);
    auto r2 = std::from_chars(tok.data(), tok.data() + tok.size(), u);
    return r1.ec == std::errc::result_out_of_range && (tok[0] == '-' || r2.ec == std::errc::result_out_of_range);
  }
  const std::string tmp(tok);
  return std::isinf(std::strtod(tmp.c_str(), nullptr));
}

// A document's own string may begin like a tag; only one that goes on with
// a number the reader itself would have tagged can be mistaken for one, and
// it then reads as that number rather than as text that one-line JSON would
// write out unquoted. Any other (a "-0", a "5") stays text, so one-line JSON
// reads back as what it was written from.
bool is_tagged(std::string_view s) {
  if (s.size() <= kNumberTag.size() || s.substr(0, kNumberTag.size()) != kNumberTag) return false;
  const std::string_view tok = s.substr(kNumberTag.size());
  return is_number_token(tok) && is_wide_number(tok);
}

std::string_view tagged_token(Element v) {
  std::string_view s = v.get_string().value_unsafe();
  return s.substr(kNumberTag.size());
}

bool tagged(Element v) { return v.type() == element_type::STRING && is_tagged(v.get_string().value_unsafe()); }

// Rewrites the numbers that simdjson cannot hold (beyond 64-bit integers,
// beyond double range) as tagged strings. Returns false when nothing needed
// rewriting, so the document is invalid for another reason.
bool rewrite_wide_numbers(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 64);
  bool changed = false;
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    char c = in[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < n && in[j] != '"') j += (in[j] == '\\') ? 2u : 1u;
      j = std::min(j + 1, n);
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < n && (std::strchr("0123456789+-.eE", in[j]) != nullptr) && in[j] != '\0') ++j;
      std::string_view tok = in.substr(i, j - i);
      if (is_number_token(tok) && is_wide_number(tok)) {
        out += "\"\\u0000\\u001bqv#";
        out.append(tok);
        out += '"';
        changed = true;
      } else {
        out.append(tok);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return changed;
}

std::optional<unsigned> hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  auto r = std::from_chars(s.data() + at, s.data() + at + 4, v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + at + 4) return std::nullopt;
  return v;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Rewrites each \uXXXX escape of a lone surrogate (a high one not followed
// by an escaped low one, or a low one alone) as \ufffd, the replacement
// character. UTF-16 writers leave them where a string was cut inside a
// character, and simdjson refuses the whole document for one. Returns
// false when there was none, so the document is invalid for another reason.
bool replace_lone_surrogates(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  bool changed = false;
  size_t copied = 0;  // in[copied, j) is still to be copied
  const size_t n = in.size();
  for (size_t i = in.find('"'); i < n; i = in.find('"', i)) {
    size_t j = i + 1;
    while (j < n && in[j] != '"') {
      if (in[j] != '\\') {
        ++j;
        continue;
      }
      if (j + 1 < n && in[j + 1] == 'u') {
        std::optional<unsigned> unit = hex4(in, j + 2);
        bool lone = unit && is_low_surrogate(*unit);
        if (unit && is_high_surrogate(*unit)) {
          std::optional<unsigned> next = in.substr(j + 6, 2) == "\\u" ? hex4(in, j + 8) : std::optional<unsigned>{};
          if (next && is_low_surrogate(*next)) {
            j += 12;
            continue;
          }
          lone = true;
        }
        if (lone) {
          out.append(in.substr(copied, j - copied));
          out += "\\ufffd";
          j += 6;
          copied = j;
          changed = true;
          continue;
        }
      }
      j += 2;
    }
    i = j + 1;
  }
  out.append(in.substr(std::min(copied, n)));
  return changed;
}

bool has_bom(const char* data, size_t size) {
  return size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
         static_cast<unsigned char>(data[2]) == 0xBF;
}

}  // namespace

struct Reader::Impl {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  // Rewritten copies of a document that failed to parse; two, since one
  // document may need both repairs.
  std::string rewritten;
  std::string rewritten_again;
  // Why the last load failed, for a reader that reports the file.
  std::string load_error;

  char* reserve(size_t size) {
    if (size + simdjson::SIMDJSON_PADDING > capacity) {
      capacity = size + simdjson::SIMDJSON_PADDING;
      buffer.reset(new char[capacity]);
    }
    std::memset(buffer.get() + size, 0, simdjson::SIMDJSON_PADDING);
    return buffer.get();
  }
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;

Opt Reader::parse_impl(const char* data, size_t size, bool padded) {
  if (size == 0 || has_bom(data, size)) return std::nullopt;
  auto result = impl_->parser.parse(data, size, !padded);
  if (result.error() == simdjson::SUCCESS) return result.value_unsafe();
  // The common path ends above. A document refused for a number simdjson
  // cannot hold, or for a lone surrogate, is rewritten and parsed again;
  // each repair is tried once, and only after a failure of its kind.
  simdjson::error_code error = result.error();
  std::string_view text(data, size);
  bool numbers_done = false;
  bool surrogates_done = false;
  for (;;) {
    std::string& out = text.data() == impl_->rewritten.data() ? impl_->rewritten_again : impl_->rewritten;
    if (error == simdjson::NUMBER_ERROR && !numbers_done) {
      numbers_done = true;
      if (!rewrite_wide_numbers(text, out)) return std::nullopt;
    } else if (error == simdjson::STRING_ERROR && !surrogates_done) {
      surrogates_done = true;
      if (!replace_lone_surrogates(text, out)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    text = out;
    auto again = impl_->parser.parse(out.data(), out.size(), true);
    if (again.error() == simdjson::SUCCESS) return again.value_unsafe();
    error = again.error();
  }
}

Opt Reader::parse(std::string_view text) { return parse_impl(text.data(), text.size(), false); }

std::optional<std::string_view> Reader::load(const std::filesystem::path& path, std::uint64_t max_size) {
  std::string& error = impl_->load_error;
  error.clear();
  const auto fail = [&](std::string why) -> std::optional<std::string_view> {
    error = std::move(why);
    return std::nullopt;
  };
  // Non-blocking so that a named pipe posing as a store cannot hang us; it
  // is then refused as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::generic_category().message(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::generic_category().message(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    return fail("larger than " + std::to_string(max_size) + " bytes");
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* buf = impl_->reserve(size);
  size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(std::generic_category().message(errno));
    if (r == 0) return fail("the file shrank while it was read");
    got += static_cast<size_t>(r);
  }
  return std::string_view(buf, size);
}

const std::string& Reader::load_error() const { return impl_->load_error; }

Opt Reader::parse_padded(std::string_view piece) { return parse_impl(piece.data(), piece.size(), true); }

Opt Reader::parse_file(const std::filesystem::path& path, std::uint64_t max_size) {
  auto data = load(path, max_size);
  if (!data) return std::nullopt;
  return parse_padded(*data);
}

Kind kind(Element v) {
  switch (v.type()) {
    case element_type::ARRAY:
      return Kind::List;
    case element_type::OBJECT:
      return Kind::Map;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return Kind::Number;
    case element_type::STRING:
      return tagged(v) ? Kind::Number : Kind::Text;
    case element_type::BOOL:
      return Kind::Bool;
    case element_type::NULL_VALUE:
      break;
  }
  return Kind::Null;
}

Object object_of(Element v) {
  Object o;
  if (v.get(o) != simdjson::SUCCESS) return {};
  return o;
}

Array array_of(Element v) {
  Array a;
  if (v.get(a) != simdjson::SUCCESS) return {};
  return a;
}

bool is_text(Element v) { return v.type() == element_type::STRING && !tagged(v); }

bool is_number(Element v) { return kind(v) == Kind::Number; }

bool is_integer(Element v) {
  switch (v.type()) {
    case element_type::INT64:
    case element_type::UINT64:
      return true;
    case element_type::STRING:
      return tagged(v) && token_is_integer(tagged_token(v));
    default:
      return false;
  }
}

std::string_view text(Element v) { return is_text(v) ? v.get_string().value_unsafe() : std::string_view{}; }

std::optional<double> number(Element v) {
  switch (v.type()) {
    case element_type::INT64:
      return static_cast<double>(v.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(v.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return v.get_double().value_unsafe();
    case element_type::BOOL:
      return v.get_bool().value_unsafe() ? 1.0 : 0.0;
    case element_type::STRING:
      if (tagged(v)) return std::strtod(std::string(tagged_token(v)).c_str(), nullptr);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Opt get(Element v, std::string_view key) {
  if (v.type() != element_type::OBJECT) return std::nullopt;
  // A key stored twice reads as its last value, as common JSON readers
  // (and the tools that wrote these stores) see it.
  Opt found;
  for (auto field : object_of(v)) {
    if (field.key == key) found = field.value;
  }
  return found;
}

Opt get(const Opt& v, std::string_view key) { return v ? get(*v, key) : std::nullopt; }

bool is_empty(Element v) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return true;
    case element_type::BOOL:
      return !v.get_bool().value_unsafe();
    case element_type::INT64:
      return v.get_int64().value_unsafe() == 0;
    case element_type::UINT64:
      return v.get_uint64().value_unsafe() == 0;
    case element_type::DOUBLE:
      return v.get_double().value_unsafe() == 0.0;
    case element_type::STRING:
      return v.get_string().value_unsafe().empty();
    case element_type::ARRAY:
      return array_of(v).size() == 0;
    case element_type::OBJECT:
      return object_of(v).size() == 0;
  }
  return true;
}

Opt first_non_empty(Element obj, std::initializer_list<std::string_view> keys) {
  Opt last;
  for (std::string_view k : keys) {
    last = get(obj, k);
    if (!is_empty(last)) return last;
  }
  return last;
}

namespace {

std::string double_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<std::string> text_form(Element v) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return std::nullopt;
    case element_type::BOOL:
      return std::string(v.get_bool().value_unsafe() ? "True" : "False");
    case element_type::INT64:
      return std::to_string(v.get_int64().value_unsafe());
    case element_type::UINT64:
      return std::to_string(v.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return double_text(v.get_double().value_unsafe());
    case element_type::STRING:
      if (tagged(v)) {
        std::string_view tok = tagged_token(v);
        if (token_is_integer(tok)) return std::string(tok);
        return double_text(*number(v));
      }
      return std::string(v.get_string().value_unsafe());
    case element_type::ARRAY:
    case element_type::OBJECT: {
      std::string out;
      append_one_line(out, v);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> text_form(const Opt& v) { return v ? text_form(*v) : std::nullopt; }

namespace {

// Marks (in its high bit) each of eight bytes that is below 0x20, a quote, a
// backslash, DEL or 0xC2, the lead byte of the C1 controls (the classic "has
// a byte less than / equal to" word tricks). Bits above the lowest mark may
// be false; the lowest is exact.
inline std::uint64_t escape_marks(std::uint64_t w) {
  using namespace bytes8;
  return below_space(w) | equal_to(w, '"') | equal_to(w, '\\') | equal_to(w, 0x7F) | equal_to(w, 0xC2);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Most text needs no escape: pass over it eight bytes at a time.
    i = bytes8::skip_unmarked(s, i, escape_marks);
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0xC2 && i + 1 < s.size()) {
      // A C1 control (U+0080-U+009F) is escaped like the C0 ones: the text
      // stays exact, and no terminal that shows the file acts on it.
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out.append(s.data() + run, i - run);
        out += "\\u00";
        out += kHex[next >> 4];
        out += kHex[next & 0xF];
        run = i + 2;
        ++i;
      }
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_one_line(std::string& out, Element v) {
  switch (v.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (Element e : array_of(v)) {
        if (!first) out += ", ";
        first = false;
        append_one_line(out, e);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      out += '{';
      bool first = true;
      for (auto field : object_of(v)) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, field.key);
        out += ": ";
        append_one_line(out, field.value);
      }
      out += '}';
      return;
    }
    case element_type::STRING:
      if (tagged(v)) {
        out.append(tagged_token(v));
      } else {
        append_quoted(out, v.get_string().value_unsafe());
      }
      return;
    case element_type::BOOL:
      out += v.get_bool().value_unsafe() ? "true" : "false";
      return;
    case element_type::NULL_VALUE:
      out += "null";
      return;
    case element_type::DOUBLE: {
      double d = v.get_double().value_unsafe();
      out += double_text(d);
      return;
    }
    case element_type::INT64:
      out += std::to_string(v.get_int64().value_unsafe());
      return;
    case element_type::UINT64:
      out += std::to_string(v.get_uint64().value_unsafe());
      return;
  }
}

}  // namespace quorvel::json
