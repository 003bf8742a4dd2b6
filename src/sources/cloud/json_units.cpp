#include "sources/cloud/json_units.h"

#include <array>
#include <cstring>

namespace quorvel::sources {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> t{};
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Bytes that matter outside strings while a nested value is scanned.
constexpr std::array<bool, 256> kStructure = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("\"{}[]")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// i is just after an opening quote; returns the position after the closing
// one, or npos when the text ends first.
size_t string_end(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    while (i < n && !kStringStops[p[i]]) ++i;
    if (i >= n) break;
    if (p[i] == '"') return i + 1;
    i += 2;  // an escape and the byte it escapes
  }
  return std::string_view::npos;
}

// The end of the value that starts at i (not space), or npos.
size_t value_end(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i >= n) return std::string_view::npos;
  const char c = s[i];
  if (c == '"') return string_end(s, i + 1);
  if (c != '{' && c != '[') {
    // A number or a literal: runs to the next delimiter.
    while (i < n && !is_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
    return i;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t depth = 0;
  while (i < n) {
    while (i < n && !kStructure[p[i]]) ++i;
    if (i >= n) break;
    switch (p[i]) {
      case '"':
        i = string_end(s, i + 1);
        if (i == std::string_view::npos) return i;
        continue;
      case '{':
      case '[':
        ++depth;
        break;
      default:
        if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<char> top_bracket(std::string_view doc) {
  if (doc.starts_with(kBom)) doc.remove_prefix(kBom.size());
  const size_t i = skip_space(doc, 0);
  if (i < doc.size() && (doc[i] == '[' || doc[i] == '{')) return doc[i];
  return std::nullopt;
}

bool for_each_unit(std::string_view doc, const std::function<bool(const JsonUnit&)>& fn) {
  if (doc.starts_with(kBom)) doc.remove_prefix(kBom.size());
  size_t i = skip_space(doc, 0);
  if (i >= doc.size() || (doc[i] != '[' && doc[i] != '{')) return false;
  const bool object = doc[i] == '{';
  const char close = object ? '}' : ']';
  i = skip_space(doc, i + 1);
  if (i < doc.size() && doc[i] == close) return true;
  while (i < doc.size()) {
    JsonUnit unit;
    if (object) {
      if (doc[i] != '"') return false;
      const size_t key_end = string_end(doc, i + 1);
      if (key_end == std::string_view::npos) return false;
      unit.key = doc.substr(i + 1, key_end - i - 2);
      i = skip_space(doc, key_end);
      if (i >= doc.size() || doc[i] != ':') return false;
      i = skip_space(doc, i + 1);
    }
    const size_t end = value_end(doc, i);
    if (end == std::string_view::npos || end == i) return false;
    unit.value = doc.substr(i, end - i);
    if (!fn(unit)) return true;
    i = skip_space(doc, end);
    if (i >= doc.size()) return false;
    if (doc[i] == close) return true;
    if (doc[i] != ',') return false;
    i = skip_space(doc, i + 1);
  }
  return false;
}

}  // namespace quorvel::sources
