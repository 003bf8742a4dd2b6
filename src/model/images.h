// Image attachments found in any stored message shape.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel {

// Every image recognised in the value, in the order found; depth limit 10.
std::vector<ImageAttachment> extract_images(const json::Opt& value, int level = 0);

// Whether a file that begins with `head` is in the image format its name
// claims by the extension (lower case, no dot): PNG, JPEG, GIF, WebP, BMP,
// TIFF and HEIC by their signatures, SVG by an XML root element "svg". Other
// extensions never match.
bool image_bytes_match(std::string_view ext, std::string_view head);

// The MIME type of the binary image format (PNG, JPEG, GIF, WebP, BMP, TIFF,
// HEIC) whose signature the bytes begin with; no value for anything else.
std::optional<std::string_view> sniff_image_mime(std::string_view head);

// How much of a file's beginning image_bytes_match needs at most.
inline constexpr size_t kImageHeadBytes = size_t{64} * 1024;

// Used by tests and the fuzz targets.
namespace detail {

struct DataUrl {
  std::string_view mime;
  std::string_view payload;
};

// The MIME type and payload of a text that is a whole Base64 image data URL.
std::optional<DataUrl> match_data_url(std::string_view s);

}  // namespace detail

}  // namespace quorvel
