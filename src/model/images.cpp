#include "model/images.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/text.h"

namespace quorvel {

namespace {

constexpr int kMaxLevel = 10;
constexpr size_t kMinTypedDataChars = 32;  // data must be longer than this

// Extension (after the last full stop, lower case) -> MIME type.
struct ImageExt {
  std::string_view ext;
  std::string_view mime;
};
constexpr std::array<ImageExt, 8> kImageExts{{
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".heic", "image/heic"},
    {".jpeg", "image/jpeg"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
}};

constexpr std::array<std::string_view, 5> kPathKeys{"path", "filePath", "file_path", "uri", "fsPath"};

bool starts_with_nocase(std::string_view s, size_t at, std::string_view lower_prefix) {
  if (s.size() - at < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (ascii_lower(s[at + i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool is_payload_ascii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

}  // namespace

namespace detail {

// The whole text must be: "data:" "image/" subtype ";base64," payload, the
// fixed parts in any letter case; subtype of word characters and ". + -";
// payload of ASCII Base64 characters and white space.
std::optional<DataUrl> match_data_url(std::string_view s) {
  if (!starts_with_nocase(s, 0, "data:") || !starts_with_nocase(s, 5, "image/")) return std::nullopt;
  const size_t mime_begin = 5;
  size_t i = mime_begin + 6;
  const size_t subtype_begin = i;
  while (i < s.size() && s[i] != ';') {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid()) return std::nullopt;
    if (!(is_word_char(c.cp) || c.cp == '.' || c.cp == '+' || c.cp == '-')) return std::nullopt;
    i += c.len;
  }
  if (i == subtype_begin || !starts_with_nocase(s, i, ";base64,")) return std::nullopt;
  const std::string_view mime = s.substr(mime_begin, i - mime_begin);
  i += 8;
  const std::string_view payload = s.substr(i);
  if (payload.empty()) return std::nullopt;
  while (i < s.size()) {
    if (is_payload_ascii(s[i])) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid() || !is_trim_space(c.cp)) return std::nullopt;
    i += c.len;
  }
  return DataUrl{mime, payload};
}

}  // namespace detail

namespace {

std::optional<ImageAttachment> from_data_url(std::string_view text) {
  auto m = detail::match_data_url(trim_view(text));
  if (!m) return std::nullopt;
  return ImageAttachment{lower(m->mime), remove_space(m->payload), std::nullopt, std::nullopt};
}

std::optional<std::string_view> image_mime_for_path(std::string_view path) {
  // The file system would read a path only up to a NUL ("id_rsa\0.png" names
  // id_rsa), and no real file name holds control characters.
  if (has_control_chars(path)) return std::nullopt;
  const std::string low = lower(path);
  for (const ImageExt& e : kImageExts) {
    if (low.size() >= e.ext.size() && low.compare(low.size() - e.ext.size(), e.ext.size(), e.ext) == 0) {
      return e.mime;
    }
  }
  return std::nullopt;
}

std::optional<ImageAttachment> inline_block(json::Element obj) {
  if (json::text(json::get(obj, "type")) != "image") return std::nullopt;
  json::Opt source = json::get(obj, "source");
  if (!json::is_object(source)) return std::nullopt;
  json::Opt kind = json::get(*source, "type");
  if (kind && !json::is_null(*kind) && !(json::is_text(*kind) && json::text(*kind) == "base64")) return std::nullopt;
  json::Opt data = json::get(*source, "data");
  if (json::is_empty(data)) return std::nullopt;
  json::Opt media = json::get(*source, "media_type");
  std::string mime = json::is_empty(media) ? std::string("image/png") : json::text_form(media).value_or("");
  return ImageAttachment{std::move(mime), json::text_form(data), std::nullopt,
                         json::text_form(json::first_non_empty(obj, {"name", "alt"}))};
}

std::optional<ImageAttachment> image_url_block(json::Element obj) {
  if (json::text(json::get(obj, "type")) != "image_url") return std::nullopt;
  json::Opt iu = json::get(obj, "image_url");
  if (!json::is_object(iu)) return std::nullopt;
  json::Opt url = json::get(*iu, "url");
  if (!json::is_text(url)) return std::nullopt;  // an empty url falls back to "", which never matches
  auto att = from_data_url(json::text(url));
  if (!att) return std::nullopt;
  json::Opt detail = json::get(*iu, "detail");
  att->alt = json::text_form(json::is_empty(detail) ? json::get(obj, "name") : detail);
  return att;
}

std::optional<ImageAttachment> typed_data(json::Element obj) {
  json::Opt mime = json::first_non_empty(obj, {"mimeType", "mime_type", "contentType"});
  if (!json::is_text(mime) || !json::text(mime).starts_with("image/")) return std::nullopt;
  json::Opt data = json::first_non_empty(obj, {"data", "base64", "content"});
  if (!json::is_text(data) || char_count(json::text(data)) <= kMinTypedDataChars) return std::nullopt;
  return ImageAttachment{lower(json::text(mime)), remove_space(json::text(data)), std::nullopt,
                         json::text_form(json::first_non_empty(obj, {"name", "filename"}))};
}

std::optional<ImageAttachment> file_reference(json::Element obj) {
  for (std::string_view key : kPathKeys) {
    json::Opt v = json::get(obj, key);
    if (!json::is_text(v)) continue;
    auto mime = image_mime_for_path(json::text(v));
    if (!mime) continue;
    return ImageAttachment{std::string(*mime), std::nullopt, std::string(json::text(v)),
                           json::text_form(json::first_non_empty(obj, {"name", "filename"}))};
  }
  return std::nullopt;
}

void search(json::Element v, int level, std::vector<ImageAttachment>& out) {
  if (level > kMaxLevel) return;
  switch (json::kind(v)) {
    case json::Kind::Text:
      if (auto att = from_data_url(json::text(v))) out.push_back(std::move(*att));
      return;
    case json::Kind::Map: {
      for (auto shape : {inline_block, image_url_block, typed_data, file_reference}) {
        if (auto att = shape(v)) {
          out.push_back(std::move(*att));
          return;
        }
      }
      for (auto field : json::object_of(v)) search(field.value, level + 1, out);
      return;
    }
    case json::Kind::List:
      for (json::Element e : json::array_of(v)) search(e, level + 1, out);
      return;
    default:
      return;
  }
}

}  // namespace

namespace {

std::uint32_t le32(std::string_view s, size_t at) {
  std::uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])) << (8 * k);
  return v;
}

bool is_png(std::string_view h) { return h.starts_with("\x89PNG\r\n\x1a\n"); }

bool is_jpeg(std::string_view h) { return h.starts_with("\xFF\xD8\xFF"); }

std::uint16_t le16(std::string_view s, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// The signature and the rest of the 13-byte header: a picture of some width
// and height, which six letters of text alone are not.
bool is_gif(std::string_view h) {
  constexpr size_t kHeaderBytes = 13;
  if (h.size() < kHeaderBytes || !(h.starts_with("GIF87a") || h.starts_with("GIF89a"))) return false;
  return le16(h, 6) != 0 && le16(h, 8) != 0;
}

bool is_webp(std::string_view h) { return h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WEBP"; }

// "BM" alone is too common a start; the DIB header that follows has one of
// a few known sizes.
bool is_bmp(std::string_view h) {
  if (h.size() < 18 || !h.starts_with("BM")) return false;
  switch (le32(h, 14)) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

bool is_tiff(std::string_view h) {
  using namespace std::string_view_literals;
  return h.starts_with("II*\0"sv) || h.starts_with("MM\0*"sv) || h.starts_with("II+\0"sv) || h.starts_with("MM\0+"sv);
}

bool is_heic(std::string_view h) {
  if (h.size() < 12 || h.substr(4, 4) != "ftyp") return false;
  const std::string_view brand = h.substr(8, 4);
  for (std::string_view b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}) {
    if (brand == b) return true;
  }
  return false;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The root element is "svg": past a byte-order mark, white space, the XML
// declaration, processing instructions, comments and a document type
// declaration (with its internal subset), the first element is <svg.
bool is_svg(std::string_view h) {
  if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
  for (;;) {
    size_t i = 0;
    while (i < h.size() && is_xml_space(h[i])) ++i;
    h.remove_prefix(i);
    std::string_view close;
    if (h.starts_with("<?")) {
      close = "?>";
    } else if (h.starts_with("<!--")) {
      close = "-->";
    } else if (h.starts_with("<!DOCTYPE")) {
      // Up to the ">" that is not inside the bracketed internal subset.
      size_t depth = 0;
      size_t k = 9;
      for (; k < h.size(); ++k) {
        if (h[k] == '[') ++depth;
        if (h[k] == ']' && depth > 0) --depth;
        if (h[k] == '>' && depth == 0) break;
      }
      if (k >= h.size()) return false;
      h.remove_prefix(k + 1);
      continue;
    } else {
      break;
    }
    size_t end = h.find(close, 2);
    if (end == std::string_view::npos) return false;
    h.remove_prefix(end + close.size());
  }
  if (!h.starts_with("<svg") || h.size() < 5) return false;
  const char after = h[4];
  return is_xml_space(after) || after == '>' || after == '/';
}

struct Signature {
  std::string_view ext;
  bool (*matches)(std::string_view head);
  // The format's MIME type when its signature alone names it; empty for the
  // extension aliases and for SVG, which is text and says so only loosely.
  std::string_view sniffed_mime;
};
constexpr Signature kSignatures[] = {
    {"png", is_png, "image/png"}, {"jpg", is_jpeg, "image/jpeg"},  {"jpeg", is_jpeg, ""},
    {"gif", is_gif, "image/gif"}, {"webp", is_webp, "image/webp"}, {"bmp", is_bmp, "image/bmp"},
    {"tif", is_tiff, ""},         {"tiff", is_tiff, "image/tiff"}, {"heic", is_heic, "image/heic"},
    {"svg", is_svg, ""},
};

}  // namespace

bool image_bytes_match(std::string_view ext, std::string_view head) {
  for (const Signature& s : kSignatures) {
    if (s.ext == ext) return s.matches(head);
  }
  return false;
}

std::optional<std::string_view> sniff_image_mime(std::string_view head) {
  for (const Signature& s : kSignatures) {
    if (!s.sniffed_mime.empty() && s.matches(head)) return s.sniffed_mime;
  }
  return std::nullopt;
}

std::vector<ImageAttachment> extract_images(const json::Opt& value, int level) {
  std::vector<ImageAttachment> out;
  if (value) search(*value, level, out);
  return out;
}

}  // namespace quorvel
