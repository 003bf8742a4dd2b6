#include "sources/cloud/html_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "model/text.h"

namespace quorvel::sources {

namespace {

// Elements that stand on lines of their own.
constexpr std::array<std::string_view, 19> kBlocks{"p",     "div", "br",         "li",      "ul",     "ol", "h1",
                                                   "h2",    "h3",  "h4",         "h5",      "h6",     "tr", "pre",
                                                   "table", "hr",  "blockquote", "section", "article"};
// Elements whose content is not text to read.
constexpr std::array<std::string_view, 3> kSkipped{"script", "style", "template"};

struct Entity {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<Entity, 8> kEntities{{{"amp", "&"},
                                           {"lt", "<"},
                                           {"gt", ">"},
                                           {"quot", "\""},
                                           {"apos", "'"},
                                           {"nbsp", " "},
                                           {"ndash", "\u2013"},
                                           {"mdash", "\u2014"}}};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view v : list)
    if (v == value) return true;
  return false;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the reference at s[i] == '&'; returns the bytes it took (1 when it
// is no reference, and the "&" stays).
size_t decode_reference(std::string_view s, size_t i, std::string& out) {
  const size_t semi = s.find(';', i);
  if (semi == std::string_view::npos || semi - i > 12) {
    out += '&';
    return 1;
  }
  const std::string_view name = s.substr(i + 1, semi - i - 1);
  if (name.starts_with('#')) {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t cp = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      out += '&';
      return 1;
    }
    append_utf8(out, cp);
    return semi - i + 1;
  }
  for (const Entity& e : kEntities) {
    if (e.name == name) {
      out += e.text;
      return semi - i + 1;
    }
  }
  out += '&';
  return 1;
}

class Converter {
 public:
  std::string run(std::string_view html) {
    for (size_t i = 0; i < html.size();) {
      const char c = html[i];
      if (c == '<') {
        i = tag(html, i);
      } else if (skipping_ > 0) {
        ++i;
      } else if (c == '&') {
        pending_space();
        i += decode_reference(html, i, out_);
      } else if (pre_ == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
        space_ = true;
        ++i;
      } else {
        pending_space();
        out_ += c;
        ++i;
      }
    }
    return tidy();
  }

 private:
  void pending_space() {
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
  }

  void line_break() {
    space_ = false;
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  // s[i] == '<'; returns the position after the tag.
  size_t tag(std::string_view s, size_t i) {
    size_t j = i + 1;
    if (s.substr(j).starts_with("!--")) {
      const size_t end = s.find("-->", j + 3);
      return end == std::string_view::npos ? s.size() : end + 3;
    }
    const bool closing = j < s.size() && s[j] == '/';
    if (closing) ++j;
    const size_t name_start = j;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) != 0)) ++j;
    const std::string name = ascii_lower(s.substr(name_start, j - name_start));
    // Up to the ">" outside quoted attribute values.
    char quote = 0;
    for (; j < s.size(); ++j) {
      if (quote != 0) {
        if (s[j] == quote) quote = 0;
      } else if (s[j] == '"' || s[j] == '\'') {
        quote = s[j];
      } else if (s[j] == '>') {
        break;
      }
    }
    const size_t end = j < s.size() ? j + 1 : s.size();
    if (name.empty()) {
      // A "<" that opens no tag is text.
      if (skipping_ == 0) {
        pending_space();
        out_ += '<';
      }
      return i + 1;
    }
    if (among(kSkipped, name)) {
      skipping_ += closing ? (skipping_ > 0 ? -1 : 0) : 1;
      return end;
    }
    if (skipping_ > 0) return end;
    if (name == "pre") pre_ += closing ? (pre_ > 0 ? -1 : 0) : 1;
    if (among(kBlocks, name)) {
      line_break();
      if (name == "li" && !closing) out_ += "- ";
    }
    return end;
  }

  // Lines trimmed at their ends, no more than one empty line in a row.
  std::string tidy() const {
    std::string result;
    size_t empty_run = 0;
    size_t start = 0;
    while (start <= out_.size()) {
      size_t nl = out_.find('\n', start);
      if (nl == std::string::npos) nl = out_.size();
      // Only the ends of lines: the indentation of preformatted code stays.
      std::string_view line = std::string_view(out_).substr(start, nl - start);
      const size_t last = line.find_last_not_of(" \t\r");
      line = last == std::string_view::npos ? std::string_view{} : line.substr(0, last + 1);
      if (line.empty()) {
        ++empty_run;
      } else {
        if (!result.empty()) result += empty_run > 0 ? "\n\n" : "\n";
        empty_run = 0;
        result += line;
      }
      start = nl + 1;
    }
    return result;
  }

  std::string out_;
  bool space_ = false;
  int skipping_ = 0;
  int pre_ = 0;
};

}  // namespace

std::string html_to_text(std::string_view html) { return Converter().run(html); }

}  // namespace quorvel::sources
