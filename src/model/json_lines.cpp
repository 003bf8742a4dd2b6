#include "model/json_lines.h"

#include <simdjson.h>

#include <cstring>
#include <optional>

#include "model/text.h"

namespace quorvel {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not form one (overlong forms, surrogates and values beyond
// U+10FFFF included).
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of ASCII in one go; transcripts are mostly ASCII.
    size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    // A byte that does not start a valid sequence is dropped alone: the
    // continuation bytes after it are then dropped one by one, and the next
    // byte that can start a sequence is looked at afresh.
    if (size_t len = valid_sequence_length(bytes, i); len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

bool read_json_lines(json::Reader& reader, const std::filesystem::path& path,
                     const std::function<void(json::Element line)>& on_object) {
  std::optional<std::string_view> loaded = reader.load(path);
  if (!loaded) return false;
  std::string_view data = *loaded;

  // Only a file with broken bytes pays for a cleaned copy. The copy carries
  // the parser's padding after its end so that lines can be parsed in place
  // as they are in the reader's own buffer.
  std::string cleaned;
  if (!simdjson::validate_utf8(data.data(), data.size())) {
    cleaned = drop_invalid_utf8(data);
    const size_t size = cleaned.size();
    cleaned.append(simdjson::SIMDJSON_PADDING, '\0');
    data = std::string_view(cleaned.data(), size);
  }

  size_t pos = 0;
  while (pos < data.size()) {
    const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
    const std::string_view line = trim_view(data.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    // The piece lies inside a padded buffer, so it is parsed without a copy.
    json::Opt doc = reader.parse_padded(line);
    if (json::is_object(doc)) on_object(*doc);
  }
  return true;
}

}  // namespace quorvel
