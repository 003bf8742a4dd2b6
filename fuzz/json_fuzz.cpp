// The JSON access layer: parsing (with the re-read of numbers beyond 64
// bits), every accessor over every value, the text forms, and one-line JSON,
// which must read back as the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "model/json.h"
#include "model/text.h"

using namespace quorvel;

namespace {

void walk(json::Element v, int depth) {
  (void)json::kind(v);
  (void)json::text(v);
  (void)json::number(v);
  (void)json::is_integer(v);
  (void)json::is_empty(v);
  (void)json::text_form(v);
  (void)extract_text(v);
  (void)to_iso(v);
  if (depth > 64) return;
  if (json::is_object(v)) {
    (void)json::first_non_empty(v, {"text", "content", "message"});
    for (auto field : json::object_of(v)) {
      (void)json::get(v, field.key);
      walk(field.value, depth + 1);
    }
  } else if (json::is_array(v)) {
    for (json::Element e : json::array_of(v)) walk(e, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static json::Reader reader;
  auto doc = reader.parse(fuzz::as_text(data, size));
  if (!doc) return 0;
  walk(*doc, 0);
  std::string once;
  json::append_one_line(once, *doc);
  // One-line JSON is JSON, and writing what it reads as gives it again.
  static json::Reader again;
  auto back = again.parse(once);
  if (!back) std::abort();
  std::string twice;
  json::append_one_line(twice, *back);
  if (twice != once) std::abort();
  return 0;
}
