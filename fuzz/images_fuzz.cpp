// Image detection over any stored value, the Base64 decoding of what it
// finds, and the file signatures that decide whether a source file is copied.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "model/images.h"
#include "model/json.h"
#include "model/text.h"
#include "writers/common.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  for (std::string_view ext : {"png", "jpg", "gif", "webp", "bmp", "tiff", "heic", "svg"}) {
    (void)image_bytes_match(ext, bytes);
  }
  static json::Reader reader;
  auto doc = reader.parse(bytes);
  if (!doc) return 0;
  for (const ImageAttachment& image : extract_images(doc)) {
    if (image.mime.empty()) std::abort();
    // A path found is one the file system reads as written.
    if (image.source_path && has_control_chars(*image.source_path)) std::abort();
    if (image.data_b64) (void)writers::decode_base64(*image.data_b64);
  }
  return 0;
}
