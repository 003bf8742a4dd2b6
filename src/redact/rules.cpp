#include "redact/rules.h"

namespace quorvel::redact {

namespace {

// Tokens are bounded by \b or by their fixed length so that a longer word
// (a Base64 run, a hash, an identifier) that merely contains a prefix is not
// taken. Lengths are kept open-ended where the issuers document none:
// Hyperscan compiles large bounded repeats slowly.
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
    {.name = "private-key",
     .pattern = R"(-----BEGIN[A-Z0-9 ]{0,30} PRIVATE KEY(?: BLOCK)?-----)",
     .reach = Reach::PrivateKeyBlock},
    // Placeholders such as ${DB_PASS}, <password> and *** are left alone.
    {.name = "url-password", .pattern = R"(://[^\s:@/"'<>]+:[^\s:@/"'<>$*{]+@)", .reach = Reach::UrlPassword},
    // A value made of letters and digits whose characters vary like a key's;
    // names, paths and calls (no digit, a "." or "(") do not qualify.
    {.name = "password-assignment",
     .pattern = R"((?i:password|passwd|pwd|secret|token|api_?key|access_?key)[A-Za-z0-9_\-]{0,30}["']?)"
                R"([ \t]{0,3}[:=][ \t]{0,3}["']?[A-Za-z0-9+/=_\-~!@#%^&*]{12,})",
     .reach = Reach::Value,
     .min_entropy = 3.0,
     .letters_and_digits = true},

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

}  // namespace

std::span<const Rule> rules() { return kRules; }

}  // namespace quorvel::redact
