// Finds the secrets in a text: one Hyperscan pass over it for every rule at
// once, then the checks each rule asks for on the few matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quorvel::redact {

// One secret: its bytes in the text and the index of its rule in rules().
struct Finding {
  std::size_t begin;
  std::size_t end;
  std::uint16_t rule;

  bool operator==(const Finding&) const = default;
};

// The scanner cannot be built (a pattern Hyperscan refuses, a processor it
// does not support); what() says why.
struct ScannerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Scanner {
 public:
  // Compiles every rule; throws ScannerError.
  Scanner();
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The secrets in the text, in order, none overlapping another and none
  // inside a protected span. One scanner serves one thread at a time.
  std::vector<Finding> scan(std::string_view text) const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// Used by tests.
namespace detail {

// Shannon entropy of the bytes, in bits per byte.
double entropy(std::string_view s);

}  // namespace detail

}  // namespace quorvel::redact
