#include "model/images.h"

#include <array>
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

struct DataUrl {
  std::string_view mime;
  std::string_view payload;
};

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

std::optional<ImageAttachment> from_data_url(std::string_view text) {
  auto m = match_data_url(trim_view(text));
  if (!m) return std::nullopt;
  return ImageAttachment{lower(m->mime), remove_space(m->payload), std::nullopt, std::nullopt};
}

std::optional<std::string_view> image_mime_for_path(std::string_view path) {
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

std::vector<ImageAttachment> extract_images(const json::Opt& value, int level) {
  std::vector<ImageAttachment> out;
  if (value) search(*value, level, out);
  return out;
}

}  // namespace quorvel
