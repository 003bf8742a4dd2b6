// The byte encodings the archive stores: content hashes and inline images.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::archive {

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The bytes base64 text stands for (line breaks and blanks allowed); no
// value when it is not padded standard base64.
std::optional<std::string> decode_base64(std::string_view text);

// Base64 of the bytes, one line, padded.
std::string encode_base64(std::string_view bytes);

}  // namespace quorvel::archive
