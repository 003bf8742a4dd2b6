#include "model/json_lines.h"

#include <simdjson.h>

#include <cstring>
#include <optional>

#include "model/file_budget.h"
#include "model/text.h"

namespace quorvel {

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
    // An ill-formed part holds no byte that could start a sequence, so the
    // next character is looked at afresh.
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid()) out.append(bytes.substr(i, c.len));
    i += c.len;
  }
  return out;
}

bool read_json_lines(json::Reader& reader, const std::filesystem::path& path,
                     const std::function<void(json::Element line)>& on_object) {
  JsonLinesStats stats;
  return read_json_lines(reader, path, on_object, stats);
}

bool read_json_lines(json::Reader& reader, const std::filesystem::path& path,
                     const std::function<void(json::Element line)>& on_object, JsonLinesStats& stats) {
  // A reader that checked the budget first has the clearer reason; this
  // only keeps a file that grew since from taking the memory.
  std::optional<std::string_view> loaded = reader.load(path, file_budget());
  if (!loaded) {
    stats.error = reader.load_error();
    return false;
  }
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
    if (json::is_object(doc)) {
      on_object(*doc);
    } else if (nl) {
      ++stats.broken;
    }
  }
  return true;
}

}  // namespace quorvel
