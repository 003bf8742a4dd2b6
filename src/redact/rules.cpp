#include "redact/rules.h"

namespace quorvel::redact {

namespace {

// Tokens are bounded by \b or by their fixed length so that a longer word
// (a Base64 run, a hash, an identifier) that merely contains a prefix is not
// taken; a token glued to a name by "_" is looked for after the "_" (see
// Reach::GluedToken). Lengths are kept open-ended where the issuers document
// none: Hyperscan compiles large bounded repeats slowly.
//
// An option's value is a quoted string or a word that is no further option.
constexpr Rule kRules[] = {
    {.name = "aws-access-key", .pattern = R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"},
    {.name = "aws-secret-key",
     .pattern = R"((?i:aws_?secret_?(?:access_?)?key)[A-Za-z0-9_\-]{0,20}["']?[ \t]{0,3}[:=][ \t]{0,3}["']?)"
                R"([A-Za-z0-9/+]{40}\b)",
     .reach = Reach::Value},
    {.name = "google-api-key", .pattern = R"(\bAIza[0-9A-Za-z_\-]{35})"},
    {.name = "azure-account-key", .pattern = R"(AccountKey=[A-Za-z0-9+/]{86}==)", .reach = Reach::Value},
    {.name = "azure-sas-signature", .pattern = R"([?&]sig=[A-Za-z0-9%+/]{40,})", .reach = Reach::Value, .near = "sv="},
    {.name = "github-token", .pattern = R"(\bgh[pousr]_[A-Za-z0-9]{36,}\b)"},
    {.name = "github-token", .pattern = R"(\bgithub_pat_[A-Za-z0-9_]{50,})"},
    {.name = "gitlab-token", .pattern = R"(\bglpat-[A-Za-z0-9_\-]{20,})"},
    {.name = "anthropic-key", .pattern = R"(\bsk-ant-[a-z0-9]{2,12}-[A-Za-z0-9_\-]{32,})"},
    {.name = "openai-key", .pattern = R"(\bsk-(?:proj|svcacct|admin)-[A-Za-z0-9_\-]{32,})"},
    {.name = "openai-key", .pattern = R"(\bsk-[A-Za-z0-9]{32,}\b)"},
    {.name = "huggingface-token", .pattern = R"(\bhf_[A-Za-z0-9]{30,}\b)"},
    {.name = "slack-token", .pattern = R"(\bxox[abposr]-[A-Za-z0-9\-]{10,})"},
    {.name = "stripe-key", .pattern = R"(\b(?:sk|rk)_live_[A-Za-z0-9]{20,}\b)"},
    {.name = "sendgrid-key", .pattern = R"(\bSG\.[A-Za-z0-9_\-]{22}\.[A-Za-z0-9_\-]{43})"},
    {.name = "npm-token", .pattern = R"(\bnpm_[A-Za-z0-9]{36}\b)"},
    {.name = "pypi-token", .pattern = R"(\bpypi-AgEIcHlwaS5vcmc[A-Za-z0-9_\-]{50,})"},
    // Header and payload are both JSON objects, so both open with eyJ ('{"').
    {.name = "jwt", .pattern = R"(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})"},
    // The openings of the tokens above, glued to a name. One pattern of
    // openings costs a scan far less than each token's pattern again.
    {.name = "glued-token",
     .pattern =
         R"(_(?:AKIA|ASIA|AIza|gh[pousr]_|github_pat_|glpat-|sk-|hf_|xox[abposr]-|[sr]k_live_|SG\.|npm_|pypi-|eyJ))",
     .reach = Reach::GluedToken},
    {.name = "private-key",
     .pattern = R"(-----BEGIN[A-Z0-9 ]{0,30} PRIVATE KEY(?: BLOCK)?-----)",
     .reach = Reach::PrivateKeyBlock},
    // The password runs to the last "@" before the host, as URL parsers read
    // it (p@ss in https://u:p@ss@host/); "?" and "#" would end the host.
    {.name = "url-password",
     .pattern = R"(://[^\s:@/"'<>]*:[^\s/?#"'<>\\]*@)",
     .reach = Reach::UrlPassword,
     .literal = true},
    {.name = "authorization-header",
     .pattern = R"((?i:authorization)(?:\\?["'])?[ \t]{0,3}[:=][ \t]{0,3}(?:\\?["'])?(?i:basic|bearer|token)[ \t]+)"
                R"([A-Za-z0-9+/_.~][A-Za-z0-9+/=_.~\-]{7,})",
     .reach = Reach::Argument,
     .literal = true},
    // Database clients that take the password on their command line: glued
    // to -p (mysql -pS3cret), or after -p, --password (mongosh, sshpass) or
    // -a, --pass (redis-cli). --password=... is an assignment below.
    {.name = "password-option",
     .pattern = R"(\b(?:mysql(?:dump|admin|import|check|show|sh|binlog|slap)?|mariadb)[^\r\n;|&]*[ \t]-p)"
                R"((?:"[^"\r\n]+"|'[^'\r\n]+'|[^\s"'`;|&<>\-][^\s"'`;|&<>]*))",
     .reach = Reach::Argument,
     .literal = true},
    {.name = "password-option",
     .pattern = R"(\b(?:mongo(?:sh|dump|restore|export|import|stat|top|files)?|sshpass)[^\r\n;|&]*)"
                R"([ \t](?:-p|--password)[ \t]+(?:"[^"\r\n]+"|'[^'\r\n]+'|[^\s"'`;|&<>\-][^\s"'`;|&<>]*))",
     .reach = Reach::Argument,
     .literal = true},
    {.name = "password-option",
     .pattern = R"(\bredis-cli\b[^\r\n;|&]*[ \t](?:-a[ \t]+|--pass[ \t]+|--pass=))"
                R"((?:"[^"\r\n]+"|'[^'\r\n]+'|[^\s"'`;|&<>\-][^\s"'`;|&<>]*))",
     .reach = Reach::Argument,
     .literal = true},
    // NAME = VALUE in env files (DB_PASSWORD=, export X_PASSWORD=,
    // PGPASSWORD=), YAML, JSON, code and --password=: the match ends at the
    // "=", ":", ":=" or "=>", the value is read after it. A name that ends
    // in the word takes whatever people chose, a name that goes on past it
    // (SECRET_KEY_BASE, password_hash) only a value that varies like a key's.
    // Secrets, tokens and keys name other things too: Kubernetes'
    // secretName and existingSecret hold a name. One pattern for all the
    // words scans faster than one for passwords and one for the others.
    {.name = "password-assignment",
     .pattern = R"((?i:pass(?:word|wd|phrase)|pwd|secret|token|api[_\-]?key|access[_\-]?key)[A-Za-z0-9_\-]{0,30})"
                R"((?:\\?["'])?[ \t]{0,3}(?::=|=>|[:=]))",
     .reach = Reach::Assignment,
     .min_entropy = 3.0,
     .letters_and_digits = true,
     .literal = true,
     .names_are_no_secrets = true},

    // Payloads that are never altered: image data (data URLs and Base64 that
    // opens with an image format's signature) and lock-file hashes.
    {.name = "image-data",
     .pattern = R"(data:image/[A-Za-z0-9.+\-]{1,40};base64,)",
     .reach = Reach::Base64Run,
     .keep = true},
    {.name = "image-data",
     .pattern = R"((?:iVBORw0KGgo|/9j/4|R0lGODlh|R0lGODdh|UklGR))",
     .reach = Reach::Base64Run,
     .keep = true},
    {.name = "integrity-hash", .pattern = R"(\bsha(?:1|256|384|512)-)", .reach = Reach::Base64Run, .keep = true},
};

// Stand-ins from documentation, templates and type annotations, defaults
// that ship with software (so knowing them tells nothing), and the words of
// prose that follow "Token:" or "Password:" in a sentence. "changeme" is one
// of the defaults: a file that still holds it holds no secret of its own.
constexpr std::string_view kStandIns[] = {
    "changeme", "change_me", "change-me", "changeit", "example", "sample",   "dummy",     "fake",   "placeholder",
    "redacted", "hidden",    "masked",    "none",     "null",    "nil",      "undefined", "empty",  "true",
    "false",    "yes",       "no",        "on",       "off",     "required", "optional",  "string", "str",
    "bytes",    "secretstr", "todo",      "tbd",      "the",     "a",        "an",        "is",     "are",
    "was",      "be",        "you",       "it",       "its",     "this",     "that",      "not",    "to",
    "in",       "of",        "for",       "and",      "or",      "with",     "from",      "as",     "if",
    "when",     "will",      "should",    "must",     "can",
};

// The names of a password, which no resource name ever is.
constexpr std::string_view kPasswordWords[] = {"pass", "pwd"};

constexpr std::string_view kSecretWords[] = {
    "password", "passwd", "passphrase", "pwd", "pass", "secret", "token", "key", "apikey",
};

}  // namespace

std::span<const Rule> rules() { return kRules; }
std::span<const std::string_view> stand_ins() { return kStandIns; }
std::span<const std::string_view> secret_words() { return kSecretWords; }
std::span<const std::string_view> password_words() { return kPasswordWords; }

}  // namespace quorvel::redact
