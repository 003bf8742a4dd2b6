// The shapes of well-known secrets, one row each: what the scanner looks
// for, how much of a match is the secret itself, and the checks that tell a
// secret from text that only looks like one.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::redact {

// Which part of a match is the secret, or how far a protected span reaches.
enum class Reach {
  Match,  // the whole match
  // No secret itself: the "_" that glues a token to the name of what it is
  // (MY_TOKEN_ghp_...). The Match rules that open with \b are looked for
  // right after it, as if the "_" were a word's end.
  GluedToken,
  Value,  // what follows the first ":" or "=", blanks and quotes skipped
  // The value assigned after the match, which ends at the "=", ":", ":=" or
  // "=>" of NAME = VALUE: a quoted string or a bare word.
  Assignment,
  // The match's last word (or the text of the quotes it ends with), less the
  // option glued to it: -pVALUE, --pass=VALUE, Bearer VALUE.
  Argument,
  UrlPassword,      // between the user's ":" and the last "@" of scheme://user:password@host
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
  // An Assignment to a name that ends in one of secret_words() (DB_PASSWORD,
  // GH_TOKEN) takes any value and skips these two checks; one to a name that
  // goes on past the word (SECRET_KEY_BASE, token_url) takes only a value of
  // at least 12 of the characters keys are made of that passes them.
  bool letters_and_digits = false;
  // The secret is a value as people write it in a file, a command or a URL,
  // whatever its entropy. Such a value is no secret when it is empty, refers
  // to one kept elsewhere ($X, ${X}, %X%, {{ x }}, os.environ[...], getenv(...),
  // process.env.X), stands in for one (<your-password>, ****, xxxx, one of
  // stand_ins()) or is a path (PWD=/home/me).
  bool literal = false;
  // A lower-case name of words joined by "-" or "." (my-tls, db-creds) names
  // a secret stored elsewhere, as Kubernetes' secretName does, and is none;
  // not so after a name that opens with one of password_words().
  bool names_are_no_secrets = false;
  // Image data and other payloads that are never altered: a secret found
  // wholly inside one is no secret.
  bool keep = false;
};

// How close a rule's `near` word must be, in bytes before or after the secret.
inline constexpr std::size_t kNearBytes = 256;

// Every rule; the specific shapes come before the generic ones, which take
// a match only where no specific rule took the same text.
std::span<const Rule> rules();

// Values that stand in for a secret in examples, templates and prose, in
// lower case: what a literal rule's value is compared with, whole and
// ignoring case.
std::span<const std::string_view> stand_ins();

// The words that name a secret, in lower case. An assignment to a name that
// ends in one takes any value; a bare value that is one, or a variable named
// for one (db_password, API_KEY, userToken), only holds the secret.
std::span<const std::string_view> secret_words();

// The lower-case openings of a password's name: password, passwd, pwd.
std::span<const std::string_view> password_words();

}  // namespace quorvel::redact
