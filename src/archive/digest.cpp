#include "archive/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quorvel::archive {

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t{2} * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0xF];
  }
  return hex;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // EVP_DecodeUpdate takes an int length: feed long texts in pieces.
  constexpr size_t kPiece = 1 << 20;
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  EVP_DecodeInit(ctx);
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  bool ok = true;
  for (size_t at = 0; ok && at < text.size(); at += kPiece) {
    const size_t n = std::min(kPiece, text.size() - at);
    int wrote = 0;
    ok = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + len), &wrote,
                          reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n)) >= 0;
    len += static_cast<size_t>(wrote);
  }
  int wrote = 0;
  ok = ok && EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data() + len), &wrote) == 1;
  EVP_ENCODE_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(len + static_cast<size_t>(wrote));
  // OpenSSL stops quietly at a "-" and takes text without its padding; only
  // bytes that give back the text itself may stand for it, so that an image
  // read back from the archive is the one stored.
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') plain += c;
  }
  if (encode_base64(out) != plain) return std::nullopt;
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // EVP_EncodeBlock writes whole groups of three; keeping pieces a multiple
  // of three lets them join without padding in the middle.
  constexpr size_t kPiece = 3 << 18;
  out.reserve((bytes.size() + 2) / 3 * 4 + 1);
  std::string chunk;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    chunk.resize((n + 2) / 3 * 4 + 1);
    const int wrote = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(chunk.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    out.append(chunk.data(), static_cast<size_t>(wrote));
  }
  return out;
}

}  // namespace quorvel::archive
