#include "redact/scanner.h"

#include <fmt/format.h>
#include <hs/hs.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "model/text.h"
#include "redact/rules.h"

namespace quorvel::redact {

namespace {

// A match as Hyperscan reports it: the leftmost start for each end.
struct Hit {
  std::size_t from;
  std::size_t to;
  std::uint16_t rule;
};

// Hyperscan takes at most UINT_MAX bytes per call; a longer text is scanned
// in windows that overlap by more than any secret is long.
constexpr std::size_t kWindow = std::size_t{1} << 30;
constexpr std::size_t kWindowOverlap = std::size_t{1} << 20;
// A private key's END line is looked for this far; a key is a few KiB.
constexpr std::size_t kMaxKeyBlock = std::size_t{64} << 10;
// The longest value an assignment's password is looked for in.
constexpr std::size_t kLongestValue = 1024;
// How far a token glued to a name is looked for: tokens run to a few
// hundred bytes, a JWT to a few KiB.
constexpr std::size_t kGluedReach = std::size_t{8} << 10;

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_key_line_char(char c) { return is_base64(c) || c == '=' || c == '\\' || c == '\r' || c == '\n'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_word_char(char c) { return is_alnum(c) || c == '_'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_name_char(char c) { return is_word_char(c) || c == '-'; }

// Where a bare value ends: at a blank, a quote, a separator of fields or
// commands, markup, or the "\" that escapes the line feed of an escaped file
// (DB_PASSWORD=x\nDB_USER=y).
bool ends_bare_value(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '`' || c == ',' || c == ';' ||
         c == '&' || c == '<' || c == '>' || c == '\\';
}

// The value assigned after the match, which ends at its "=", ":", ":=" or
// "=>": a string in "..." (escaped quotes kept in it), in \"...\" (JSON
// text inside a JSON string), in '...', or a bare word, which ends before a
// bracket it did not open, as in connect(password=x). A bare "=" opens a
// comparison (password == x), no value. A value longer than any password
// (a blob, a certificate) is none either: looking that far for each of a
// run of assignments would take time that grows with its square.
std::pair<std::size_t, std::size_t> assignment_reach(std::string_view whole, std::size_t to) {
  std::size_t at = to;
  while (at < whole.size() && is_blank(whole[at])) ++at;
  const std::string_view text = whole.substr(0, std::min(whole.size(), at + kLongestValue + 3));
  if (text.size() < whole.size()) {
    const auto stop = text.find_first_of(" \t\r\n\"'`,;&<>\\", at);
    if (stop == std::string_view::npos || stop - at > kLongestValue) return {at, at};
  }
  auto line_end = [&](std::size_t i) { return i >= text.size() || text[i] == '\n' || text[i] == '\r'; };
  if (text.substr(at).starts_with("\\\"")) {
    std::size_t end = at + 2;
    while (!line_end(end) && text[end] != '\\' && text[end] != '"') ++end;
    return {at + 2, end};
  }
  if (at < text.size() && is_quote(text[at])) {
    const char quote = text[at];
    std::size_t end = at + 1;
    while (!line_end(end) && text[end] != quote) end += quote == '"' && text[end] == '\\' ? 2u : 1u;
    return {at + 1, std::min(end, text.size())};
  }
  if (at < text.size() && text[at] == '=') return {at, at};
  std::size_t end = at;
  while (end < text.size() && !ends_bare_value(text[end])) ++end;
  const std::string_view value = text.substr(at, end - at);
  for (const auto& [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    const auto opened = std::count(value.begin(), value.end(), open);
    const auto closed = std::count(value.begin(), value.end(), close);
    for (auto extra = closed - opened; extra > 0 && end > at && text[end - 1] == close; --extra) --end;
  }
  return {at, end};
}

// An option's value: the text of the quotes the match ends with, or its last
// word less the option glued to it (-pVALUE, --pass=VALUE).
std::pair<std::size_t, std::size_t> argument_reach(std::string_view text, std::size_t from, std::size_t to) {
  const char last = text[to - 1];
  if (is_quote(last) && to - from >= 2) {
    const std::size_t open = text.substr(0, to - 1).rfind(last);
    if (open != std::string_view::npos && open >= from) return {open + 1, to - 1};
  }
  std::size_t at = to;
  while (at > from && !is_blank(text[at - 1])) --at;
  const std::string_view word = text.substr(at, to - at);
  if (word.starts_with("--")) {
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos) at += eq + 1;
  } else if (word.starts_with('-')) {
    at += std::min<std::size_t>(2, word.size());
  }
  return {at, to};
}

// Where the rule's secret or protected span lies within the match [from, to).
std::pair<std::size_t, std::size_t> reach(std::string_view text, const Rule& rule, std::size_t from, std::size_t to) {
  switch (rule.reach) {
    case Reach::Match:
    case Reach::GluedToken:
      break;
    case Reach::Value: {
      std::size_t at = text.substr(0, to).find_first_of(":=", from);
      if (at == std::string_view::npos) break;
      ++at;
      while (at < to && (is_blank(text[at]) || is_quote(text[at]))) ++at;
      return {at, to};
    }
    case Reach::Assignment:
      return assignment_reach(text, to);
    case Reach::Argument:
      return argument_reach(text, from, to);
    case Reach::UrlPassword: {
      // The match is "://user:password@"; the user part holds no ":".
      std::size_t colon = text.substr(0, to).find(':', from + 3);
      if (colon == std::string_view::npos) break;
      return {colon + 1, to - 1};
    }
    case Reach::PrivateKeyBlock: {
      const std::string_view ahead = text.substr(to, kMaxKeyBlock);
      const std::size_t end_line = ahead.find("-----END");
      if (end_line != std::string_view::npos) {
        const std::size_t close = ahead.find("-----", end_line + 8);
        if (close != std::string_view::npos && close - end_line < 64) return {from, to + close + 5};
      }
      // A key cut short (pasted in part, or the chat cut it): its header and
      // the key lines that follow.
      std::size_t end = to;
      while (end < text.size() && is_key_line_char(text[end])) ++end;
      return {from, end};
    }
    case Reach::Base64Run: {
      std::size_t end = to;
      while (end < text.size() && is_base64(text[end])) ++end;
      while (end < text.size() && text[end] == '=') ++end;
      return {from, end};
    }
  }
  return {from, to};
}

bool near_word(std::string_view text, std::size_t begin, std::size_t end, std::string_view word) {
  const std::size_t lo = begin > kNearBytes ? begin - kNearBytes : 0;
  const std::string_view window = text.substr(lo, end + kNearBytes - lo);
  if (window.size() < word.size()) return false;
  for (std::size_t i = 0; i + word.size() <= window.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && ascii_lower(window[i + k]) == ascii_lower(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

bool equals_lower(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() &&
         std::equal(s.begin(), s.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

bool ends_with_lower(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && equals_lower(s.substr(s.size() - lower.size()), lower);
}

bool is_identifier(std::string_view s) {
  return !s.empty() && !is_digit(s[0]) && std::all_of(s.begin(), s.end(), is_word_char);
}

// A variable or constant named for the secret it holds: password, DB_PASS,
// API_KEY, userToken, apiKey.
bool names_a_secret(std::string_view v) {
  for (std::string_view word : secret_words()) {
    if (equals_lower(v, word)) return true;
    if (v.size() <= word.size() || !ends_with_lower(v, word)) continue;
    const char before = v[v.size() - word.size() - 1];
    const char first = v[v.size() - word.size()];
    if (before == '_' || before == '-' || (first >= 'A' && first <= 'Z' && before >= 'a' && before <= 'z')) {
      return true;
    }
  }
  return false;
}

// process.env.X, settings.DB_PASSWORD, env::var, this->token: names joined
// by ".", "::" or "->", each as short as a name in code is.
bool is_name_chain(std::string_view v) {
  constexpr std::size_t kLongestName = 32;
  std::size_t parts = 0;
  while (!v.empty()) {
    std::size_t n = 0;
    while (n < v.size() && is_word_char(v[n])) ++n;
    if (n == 0 || n > kLongestName || is_digit(v[0])) return false;
    ++parts;
    v.remove_prefix(n);
    if (v.empty()) break;
    if (v.starts_with("::") || v.starts_with("->")) {
      v.remove_prefix(2);
    } else if (v[0] == '.') {
      v.remove_prefix(1);
    } else {
      return false;
    }
    if (v.empty()) return false;
  }
  return parts >= 2;
}

// getenv(, os.environ[, Optional[str], ENV.fetch(: a name called or indexed.
bool is_call_or_index(std::string_view v) {
  if (v.empty() || !(is_letter(v[0]) || v[0] == '_')) return false;
  std::size_t n = 0;
  while (n < v.size() && (is_word_char(v[n]) || v[n] == '.' || v[n] == ':' || v[n] == '-' || v[n] == '>')) ++n;
  return n < v.size() && (v[n] == '(' || v[n] == '[');
}

// $X, ${X}, %X%, %(x)s, {{ x }}, #{x}, <your-password>, [REDACTED], *alias,
// !Ref (a YAML tag).
bool is_template_or_placeholder(std::string_view v) {
  switch (v[0]) {
    case '$':
    case '{':
    case '<':
    case '[':
    case '*':
      return true;
    case '%':
      return v.size() >= 2 && (v[1] == '(' || v == "%s" || v.back() == '%');
    case '#':
      return v.starts_with("#{");
    case '!':
      return v.size() > 1 && std::all_of(v.begin() + 1, v.end(), is_letter);
    default:
      return false;
  }
}

// /home/me, ~/x, ./x, ../x: Base64 keys that open with "/" hold "+" or "="
// more often than not.
bool is_path(std::string_view v) {
  if (!(v.starts_with('/') || v.starts_with("~/") || v.starts_with("./") || v.starts_with("../"))) return false;
  return v.find_first_of("+=") == std::string_view::npos;
}

// xxxx, XXXX-XXXX, 0000: one letter or digit over and over.
bool is_one_character(std::string_view v) {
  char seen = 0;
  for (char c : v) {
    if (!is_alnum(c)) continue;
    if (seen == 0) seen = ascii_lower(c);
    if (ascii_lower(c) != seen) return false;
  }
  return true;
}

bool is_stand_in(std::string_view v) {
  auto is = [&](std::string_view s) { return equals_lower(v, s); };
  const auto all = stand_ins();
  const auto words = secret_words();
  if (std::any_of(all.begin(), all.end(), is) || std::any_of(words.begin(), words.end(), is)) return true;
  // your_password, YOUR-TOKEN-HERE, yourApiKey.
  if (v.size() >= 4 && equals_lower(v.substr(0, 4), "your")) {
    return v.size() == 4 || v[4] == '_' || v[4] == '-' || names_a_secret(v.substr(4));
  }
  return false;
}

// my-tls, db-credentials.v2: a resource's name. Hex and UUIDs, which keys
// are made of, have no letter past "f".
bool is_resource_name(std::string_view v) {
  if (!(v[0] >= 'a' && v[0] <= 'z') || !is_alnum(v.back())) return false;
  bool joined = false;
  bool past_f = false;
  for (char c : v) {
    if (c == '-' || c == '.') {
      joined = true;
    } else if (c >= 'g' && c <= 'z') {
      past_f = true;
    } else if (!is_digit(c) && !(c >= 'a' && c <= 'z')) {
      return false;
    }
  }
  return joined && past_f;
}

// A literal value that only looks like a secret. Names, calls and chains
// are told only in bare values: quoted, "settings.pw" is a string.
bool is_no_secret(std::string_view v, bool quoted, bool names_resources) {
  if (std::none_of(v.begin(), v.end(), is_alnum)) return true;
  if (is_template_or_placeholder(v) || is_stand_in(v) || is_one_character(v) || is_path(v)) return true;
  if (!quoted && ((is_identifier(v) && names_a_secret(v)) || is_name_chain(v) || is_call_or_index(v))) return true;
  return names_resources && is_resource_name(v);
}

// Whether the name an assignment opens with (the match starts at its word)
// ends in a secret's word: DB_PASSWORD, GH_TOKEN, SECRET_KEY, but not
// SECRET_KEY_BASE, token_url or password_hash.
bool name_ends_in_secret_word(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_name_char(text[end])) ++end;
  const std::string_view name = text.substr(from, end - from);
  const auto words = secret_words();
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return ends_with_lower(name, w); });
}

// Whether the name an assignment opens with is a password's: password,
// PGPASSWORD (the match starts at the word), pwd.
bool names_a_password(std::string_view text, std::size_t from) {
  const auto words = password_words();
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
    return text.size() - from >= w.size() && equals_lower(text.substr(from, w.size()), w);
  });
}

// The characters keys are made of, and the fewest a key has.
bool is_key_char(char c) { return is_alnum(c) || std::string_view("+/=_-~!@#%^&*").find(c) != std::string_view::npos; }
constexpr std::size_t kShortestKey = 12;

bool passes_checks(std::string_view text, const Hit& hit, std::size_t begin, std::size_t end, const Rule& rule) {
  const std::string_view secret = text.substr(begin, end - begin);
  if (secret.empty()) return false;
  if (rule.literal && is_no_secret(secret, begin > 0 && is_quote(text[begin - 1]),
                                   rule.names_are_no_secrets && !names_a_password(text, hit.from))) {
    return false;
  }
  const bool any_value = rule.reach == Reach::Assignment && name_ends_in_secret_word(text, hit.from);
  if (!any_value) {
    if (rule.reach == Reach::Assignment &&
        (secret.size() < kShortestKey || !std::all_of(secret.begin(), secret.end(), is_key_char))) {
      return false;
    }
    if (rule.min_entropy > 0 && detail::entropy(secret) < rule.min_entropy) return false;
    if (rule.letters_and_digits && (std::none_of(secret.begin(), secret.end(), is_digit) ||
                                    std::none_of(secret.begin(), secret.end(), is_letter))) {
      return false;
    }
  }
  return rule.near.empty() || near_word(text, begin, end, rule.near);
}

int on_match(unsigned int id, unsigned long long from, unsigned long long to, unsigned int /*flags*/, void* context) {
  auto* hits = static_cast<std::vector<Hit>*>(context);
  hits->push_back(Hit{static_cast<std::size_t>(from), static_cast<std::size_t>(to), static_cast<std::uint16_t>(id)});
  return 0;
}

}  // namespace

namespace detail {

double entropy(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t counts[256] = {};
  for (char c : s) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  const auto n = static_cast<double>(s.size());
  for (std::size_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

}  // namespace detail

struct Scanner::Engine {
  hs_database_t* db = nullptr;
  hs_database_t* glued_db = nullptr;
  // Large enough for either database.
  hs_scratch_t* scratch = nullptr;

  ~Engine() {
    hs_free_scratch(scratch);
    hs_free_database(glued_db);
    hs_free_database(db);
  }
};

Scanner::Scanner() : engine_(std::make_unique<Engine>()) {
  if (hs_valid_platform() != HS_SUCCESS) {
    throw ScannerError("the secret scanner needs a processor with SSSE3, which this one lacks");
  }
  const auto all = rules();
  std::vector<std::string> patterns;
  std::vector<unsigned int> ids;
  // The tokens looked for after a glued "_" are anchored there, so that a
  // scan of what follows ends as soon as no token can begin.
  std::vector<std::string> anchored;
  std::vector<unsigned int> anchored_ids;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Rule& rule = all[i];
    patterns.emplace_back(rule.pattern);
    ids.push_back(static_cast<unsigned int>(i));
    if (rule.reach == Reach::Match && !rule.keep && rule.pattern.starts_with("\\b")) {
      anchored.push_back("^" + std::string(rule.pattern.substr(2)));
      anchored_ids.push_back(static_cast<unsigned int>(i));
    }
  }
  auto compile = [&](const std::vector<std::string>& sources, const std::vector<unsigned int>& rule_ids,
                     unsigned int flag, hs_database_t** db) {
    std::vector<const char*> expressions;
    for (const std::string& p : sources) expressions.push_back(p.c_str());
    const std::vector<unsigned int> flags(sources.size(), flag);
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), rule_ids.data(), static_cast<unsigned int>(sources.size()),
                         HS_MODE_BLOCK, nullptr, db, &error) != HS_SUCCESS) {
      std::string what =
          error && error->expression >= 0
              ? fmt::format("secret rule {}: {}", all[rule_ids[static_cast<std::size_t>(error->expression)]].name,
                            error->message)
              : fmt::format("secret rules: {}", error ? error->message : "compile failed");
      hs_free_compile_error(error);
      throw ScannerError(what);
    }
    if (hs_alloc_scratch(*db, &engine_->scratch) != HS_SUCCESS) {
      throw ScannerError("secret scanner: cannot allocate its scratch space");
    }
  };
  compile(patterns, ids, HS_FLAG_SOM_LEFTMOST, &engine_->db);
  compile(anchored, anchored_ids, 0, &engine_->glued_db);
}

Scanner::~Scanner() = default;

std::vector<Finding> Scanner::scan(std::string_view text) const {
  if (text.empty()) return {};
  std::vector<Hit> hits;
  for (std::size_t at = 0;;) {
    const std::size_t len = std::min(text.size() - at, kWindow);
    std::vector<Hit> window;
    hs_scan(engine_->db, text.data() + at, static_cast<unsigned int>(len), 0, engine_->scratch, on_match, &window);
    for (Hit& h : window) hits.push_back(Hit{h.from + at, h.to + at, h.rule});
    if (at + len >= text.size()) break;
    at += kWindow - kWindowOverlap;
  }
  if (hits.empty()) return {};
  const auto all = rules();
  // Tokens glued to a name by "_", found where they begin: after the "_".
  const std::size_t scanned = hits.size();
  for (std::size_t i = 0; i < scanned; ++i) {
    if (all[hits[i].rule].reach != Reach::GluedToken) continue;
    const std::size_t at = hits[i].from + 1;
    const std::size_t len = std::min(text.size() - at, kGluedReach);
    std::vector<Hit> glued;
    hs_scan(engine_->glued_db, text.data() + at, static_cast<unsigned int>(len), 0, engine_->scratch, on_match, &glued);
    for (const Hit& g : glued) hits.push_back(Hit{at, at + g.to, g.rule});
  }

  // A pattern open at its end reports every end it can reach: keep the
  // longest match from each start.
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.rule, a.from, b.to) < std::tie(b.rule, b.from, a.to); });
  std::vector<Finding> found;
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if (i > 0 && hits[i - 1].rule == h.rule && hits[i - 1].from == h.from) continue;
    const Rule& rule = all[h.rule];
    if (rule.reach == Reach::GluedToken) continue;
    const auto [begin, end] = reach(text, rule, h.from, h.to);
    if (begin >= end) continue;
    if (rule.keep) {
      kept.emplace_back(begin, end);
    } else if (passes_checks(text, h, begin, end, rule)) {
      found.push_back(Finding{begin, end, h.rule});
    }
  }
  // Image data and hashes are never altered: what lies wholly inside one is
  // part of it, whatever it looks like. A secret that only starts inside one
  // goes on past it (iVBORw0KGgo/ghp_..., sha256-ghp_...): the run ended
  // where the secret's own characters began.
  std::erase_if(found, [&](const Finding& f) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const auto& k) { return f.begin >= k.first && f.end <= k.second; });
  });
  // The earliest secret wins, the longest of those, then the rule listed
  // first: a specific shape before a generic one on the same text.
  std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.begin, b.end, a.rule) < std::tie(b.begin, a.end, b.rule);
  });
  std::vector<Finding> out;
  for (const Finding& f : found) {
    if (out.empty() || f.begin >= out.back().end) out.push_back(f);
  }
  return out;
}

}  // namespace quorvel::redact
