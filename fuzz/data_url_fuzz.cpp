// Data-URL matching: the whole text is "data:image/<subtype>;base64,<payload>"
// or nothing is taken from it.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "model/images.h"
#include "model/text.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto m = detail::match_data_url(text);
  if (!m) return 0;
  // Both parts lie inside the text, the type after "data:" and the payload
  // at its end.
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (m->mime.data() != begin + 5 || m->payload.data() + m->payload.size() != end || m->payload.empty()) {
    std::abort();
  }
  if (lower(m->mime.substr(0, 6)) != "image/" || m->mime.size() < 7) std::abort();
  (void)remove_space(m->payload);
  return 0;
}
