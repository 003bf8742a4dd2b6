// The shapes of well-known secrets, one row each: what the scanner looks
// for, how much of a match is the secret itself, and the checks that tell a
// secret from text that only looks like one.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::redact {

// Which part of a match is the secret, or how far a protected span reaches.
enum class Reach {
  Match,            // the whole match
  Value,            // what follows the first ":" or "=", blanks and quotes skipped
  UrlPassword,      // between the user's ":" and the "@" of scheme://user:password@
  PrivateKeyBlock,  // from the BEGIN line through its END line, or the key lines that follow
  Base64Run,        // the match and the Base64 characters that go on from it
};

struct Rule {
  std::string_view name;     // shown as [REDACTED:<name>] and counted under it
  std::string_view pattern;  // Hyperscan syntax, matched case-sensitively unless it says (?i:)
  Reach reach = Reach::Match;
  // A word that must occur, in any letter case, within kNearBytes of the secret.
  std::string_view near = {};
  // The least Shannon entropy, in bits per character, of the secret; 0 for no check.
  double min_entropy = 0;
  // The secret holds letters and digits both.
  bool letters_and_digits = false;
  // Image data and other payloads that are never altered: a secret found
  // wholly inside one is no secret.
  bool keep = false;
};

// How close a rule's `near` word must be, in bytes before or after the secret.
inline constexpr std::size_t kNearBytes = 256;

// Every rule; the specific shapes come before the generic ones, which take
// a match only where no specific rule took the same text.
std::span<const Rule> rules();

}  // namespace quorvel::redact
