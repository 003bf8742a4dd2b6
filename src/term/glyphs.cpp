#include "term/glyphs.h"

#include <langinfo.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <clocale>

#include "model/text.h"
#include "platform/os.h"

namespace quorvel::term {

namespace {

// "UTF-8", "utf8" and "Utf-8" name the same character set.
bool names_utf8(std::string_view codeset) {
  std::string folded;
  for (char c : codeset) {
    if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded == "utf8";
}

std::string locale_variable() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto v = platform::env(name); v && !v->empty()) return *v;
  }
  return {};
}

}  // namespace

Glyphs glyphs_for(std::optional<std::string_view> codeset, std::string_view locale_name) {
  if (codeset) return names_utf8(*codeset) ? Glyphs::Unicode : Glyphs::Ascii;
  // language_territory.codeset@modifier; "C" and "POSIX" have no codeset.
  const size_t dot = locale_name.find('.');
  if (dot == std::string_view::npos) return Glyphs::Ascii;
  std::string_view set = locale_name.substr(dot + 1);
  set = set.substr(0, set.find('@'));
  return names_utf8(set) ? Glyphs::Unicode : Glyphs::Ascii;
}

Glyphs locale_glyphs() {
  static const Glyphs kDecided = [] {
    // The locale is set only to ask for its character set, then put back:
    // the rest of the program classifies bytes in the "C" locale.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = current ? current : "C";
    std::optional<std::string> codeset;
    if (std::setlocale(LC_CTYPE, "")) {
      if (const char* set = nl_langinfo(CODESET)) codeset = set;
      std::setlocale(LC_CTYPE, before.c_str());
    }
    // A locale named but not installed: its name is all there is to go by.
    return glyphs_for(codeset, locale_variable());
  }();
  return kDecided;
}

std::string drawable(std::string_view text, Glyphs glyphs) {
  if (glyphs == Glyphs::Unicode) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const std::string_view bytes = text.substr(i, c.len);
    i += c.len;
    if (c.valid() && c.cp < 0x80) {
      out += bytes;
      continue;
    }
    bool known = false;
    for (const auto& [glyph, ascii] : kAsciiGlyphs) {
      if (glyph == bytes) {
        out += ascii;
        known = true;
        break;
      }
    }
    if (known) continue;
    // As wide as the character, so that columns and borders stay in place.
    const int width = c.valid() ? utf8proc_charwidth(static_cast<utf8proc_int32_t>(c.cp)) : 1;
    out.append(static_cast<size_t>(std::max(0, width)), '?');
  }
  return out;
}

}  // namespace quorvel::term
