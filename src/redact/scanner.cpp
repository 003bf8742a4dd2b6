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

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_key_line_char(char c) { return is_base64(c) || c == '=' || c == '\\' || c == '\r' || c == '\n'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the rule's secret or protected span lies within the match [from, to).
std::pair<std::size_t, std::size_t> reach(std::string_view text, const Rule& rule, std::size_t from, std::size_t to) {
  switch (rule.reach) {
    case Reach::Match:
      break;
    case Reach::Value: {
      std::size_t at = text.substr(0, to).find_first_of(":=", from);
      if (at == std::string_view::npos) break;
      ++at;
      while (at < to && (text[at] == ' ' || text[at] == '\t' || text[at] == '"' || text[at] == '\'')) ++at;
      return {at, to};
    }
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

bool passes_checks(std::string_view secret, std::string_view text, std::size_t begin, std::size_t end,
                   const Rule& rule) {
  if (secret.empty()) return false;
  if (rule.min_entropy > 0 && detail::entropy(secret) < rule.min_entropy) return false;
  if (rule.letters_and_digits &&
      (std::none_of(secret.begin(), secret.end(), is_digit) || std::none_of(secret.begin(), secret.end(), is_letter))) {
    return false;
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
  hs_scratch_t* scratch = nullptr;

  ~Engine() {
    hs_free_scratch(scratch);
    hs_free_database(db);
  }
};

Scanner::Scanner() : engine_(std::make_unique<Engine>()) {
  if (hs_valid_platform() != HS_SUCCESS) {
    throw ScannerError("the secret scanner needs a processor with SSSE3, which this one lacks");
  }
  const auto all = rules();
  std::vector<std::string> patterns;
  std::vector<const char*> expressions;
  std::vector<unsigned int> flags;
  std::vector<unsigned int> ids;
  patterns.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    patterns.emplace_back(all[i].pattern);
    flags.push_back(HS_FLAG_SOM_LEFTMOST);
    ids.push_back(static_cast<unsigned int>(i));
  }
  for (const std::string& p : patterns) expressions.push_back(p.c_str());
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned int>(expressions.size()),
                       HS_MODE_BLOCK, nullptr, &engine_->db, &error) != HS_SUCCESS) {
    std::string what =
        error && error->expression >= 0
            ? fmt::format("secret rule {}: {}", all[static_cast<std::size_t>(error->expression)].name, error->message)
            : fmt::format("secret rules: {}", error ? error->message : "compile failed");
    hs_free_compile_error(error);
    throw ScannerError(what);
  }
  if (hs_alloc_scratch(engine_->db, &engine_->scratch) != HS_SUCCESS) {
    throw ScannerError("secret scanner: cannot allocate its scratch space");
  }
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

  // A pattern open at its end reports every end it can reach: keep the
  // longest match from each start.
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.rule, a.from, b.to) < std::tie(b.rule, b.from, a.to); });
  const auto all = rules();
  std::vector<Finding> found;
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if (i > 0 && hits[i - 1].rule == h.rule && hits[i - 1].from == h.from) continue;
    const Rule& rule = all[h.rule];
    const auto [begin, end] = reach(text, rule, h.from, h.to);
    if (begin >= end) continue;
    if (rule.keep) {
      kept.emplace_back(begin, end);
    } else if (passes_checks(text.substr(begin, end - begin), text, begin, end, rule)) {
      found.push_back(Finding{begin, end, h.rule});
    }
  }
  // Image data and hashes are never altered: what starts inside one is part
  // of it, whatever it looks like.
  std::erase_if(found, [&](const Finding& f) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const auto& k) { return f.begin >= k.first && f.begin < k.second; });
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
