// The tolerant Base64 decoder, whose fast path takes whole groups at once,
// against a plain one-character-at-a-time reading of the same rules.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "writers/common.h"

namespace {

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Non-ASCII fails; other characters outside the alphabet are skipped; "="
// that fills a group of at least two characters up to four ends the
// decoding; any other "=" is skipped; an unfinished group at the end fails.
std::optional<std::string> reference(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int group = 0;
  int pads = 0;
  for (unsigned char c : text) {
    if (c >= 0x80) return std::nullopt;
    if (c == '=') {
      if (group >= 2 && group + ++pads >= 4) {
        if (group == 2) {
          out += static_cast<char>(acc >> 4);
        } else {
          out += static_cast<char>(acc >> 10);
          out += static_cast<char>(acc >> 2);
        }
        return out;
      }
      continue;
    }
    int v = value_of(c);
    if (v < 0) continue;
    pads = 0;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++group == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      group = 0;
    }
  }
  if (group != 0) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text = quorvel::fuzz::as_text(data, size);
  if (quorvel::writers::decode_base64(text) != reference(text)) std::abort();
  return 0;
}
