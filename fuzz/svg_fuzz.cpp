// The SVG cleaner: whatever it keeps is kept again unchanged when cleaned a
// second time, and holds nothing that runs or loads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "model/svg.h"
#include "model/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string why;
  const std::optional<std::string> kept = quorvel::safe_svg(quorvel::fuzz::as_text(data, size), why);
  if (!kept) return why.empty() ? (std::abort(), 0) : 0;
  const std::optional<std::string> again = quorvel::safe_svg(*kept, why);
  if (!again || *again != *kept) std::abort();
  const std::string low = quorvel::ascii_lower(*kept);
  for (std::string_view never : {"<script", "<foreignobject", "<a ", "<image", "<set", "<animate"}) {
    if (low.find(never) != std::string::npos) std::abort();
  }
  // No CSS rule that loads: "@import" may be words in a text, but never in
  // a style element (a "<" in text is always escaped, so "<style" is one)
  // or in a style attribute (looked for inside tags below).
  for (size_t at = low.find("<style"); at != std::string::npos; at = low.find("<style", at + 1)) {
    const size_t tag_end = low.find('>', at);
    if (tag_end != std::string::npos && low[tag_end - 1] == '/') continue;  // <style/> holds nothing
    const size_t end = low.find("</style", at);
    if (std::string_view(low).substr(at, end == std::string::npos ? end : end - at).find('@') != std::string::npos) {
      std::abort();
    }
  }
  // No attribute named on...: outside quoted values, no " on" in a tag.
  bool in_tag = false;
  bool in_value = false;
  for (size_t i = 0; i < low.size(); ++i) {
    const char c = low[i];
    if (!in_tag) {
      in_tag = c == '<';
    } else if (c == '"') {
      in_value = !in_value;
    } else if (!in_value && c == '>') {
      in_tag = false;
    } else if (!in_value && c == ' ' && low.compare(i + 1, 2, "on") == 0) {
      std::abort();
    } else if (!in_value && c == ' ' && low.compare(i + 1, 7, "style=\"") == 0) {
      const size_t end = low.find('"', i + 8);
      if (std::string_view(low).substr(i, end == std::string::npos ? end : end - i).find('@') != std::string::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
