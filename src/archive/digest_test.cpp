/*
 * Checks that decode_base64 accepts only text that encode_base64 would give back once line breaks
 * and blanks are dropped, that bytes survive a round trip, and the hex form of sha256_hex.
 */
#include "archive/digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::archive {
namespace {

TEST(Base64, OnlyTextThatEncodesBackToItselfIsDecoded) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"aGVsbG8=", "hello"},       {"aGVs\nbG8=\n", "hello"},  {"", ""}, {"aGVsbG8", std::nullopt},  // no padding
      {"aGV-sbG8=", std::nullopt},                              // OpenSSL would stop at the "-"
      {"aGVsbG8=!", std::nullopt}, {"aGVs_G8=", std::nullopt},  // URL-safe alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
  const std::string all_bytes = [] {
    std::string s;
    // The result is 1280 bytes, every byte value five times; 1280 is not a multiple of three, so
    // the encoding ends in padding that the decoder must accept.
    for (int i = 0; i < 256 * 5; ++i) s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(decode_base64(encode_base64(all_bytes)), all_bytes);
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace quorvel::archive
