// The HTML of a reply in a Gemini activity log turned into text: whatever
// the markup, the text comes out as UTF-8 lines with no space at their ends
// and no more than one empty line in a row.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "model/text.h"
#include "sources/cloud/html_text.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text = sources::html_to_text(fuzz::as_text(data, size));
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid()) std::abort();
    i += c.len;
  }
  if (text.find("\n\n\n") != std::string::npos || text.starts_with('\n') || text.ends_with('\n')) std::abort();
  for (std::string_view end : {" \n", "\t\n", "\r\n"}) {
    if (text.find(end) != std::string::npos) std::abort();
  }
  if (text.ends_with(' ') || text.ends_with('\t') || text.ends_with('\r')) std::abort();
  return 0;
}
