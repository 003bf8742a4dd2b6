// The text rules applied to chat content on its way out: control characters
// shown as pictures, and file names made from stored texts.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "model/text.h"
#include "writers/common.h"

using namespace quorvel;

namespace {

// Valid UTF-8 with no control character other than tab and line feed.
bool terminal_safe(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t len = c > 0xF4 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    if (cp <= 0x9F) return false;  // C1
    i += len;
  }
  return true;
}

// The text shown one character at a time: what the whole text must give,
// however it is scanned. Empty when the text is not valid UTF-8.
std::string shown_by_character(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) return {};
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;  // belongs to the line ending
      continue;
    }
    out += visible_controls(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::string shown = visible_controls(text);
  if (!terminal_safe(shown)) std::abort();
  // A text without controls that is valid UTF-8 is shown as it is.
  if (!has_control_chars(text) && terminal_safe(text) && shown != text) std::abort();
  // Valid UTF-8 is scanned a word at a time, a lone character by bytes.
  if (simdjson::validate_utf8(text.data(), text.size()) && shown != shown_by_character(text)) std::abort();

  std::string name = writers::safe_filename(text);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    std::abort();
  }
  (void)trim_view(text);
  (void)lower(text);
  return 0;
}
