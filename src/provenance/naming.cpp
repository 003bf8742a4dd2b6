/*
 * Builds the base name that one export's files share and holds it against other exports.
 * expand_pattern fills the {source}, {date}, {exported} and {time} tokens of a pattern, then
 * cleans the result down to ASCII letters, digits, '.', '_' and '-'. reserve_basename takes that
 * name, checks each numbered variant against every path the writers claim for a base plus its run
 * log, and keeps the first free one by claiming its log file through the Reservation. Expansion
 * comes first; reservation works on the cleaned result.
 */
#include "provenance/naming.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "model/text.h"
#include "writers/formats.h"
#include "writers/output_file.h"

namespace quorvel::provenance {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_edge_char(char c) { return c == '.' || c == '_' || c == '-'; }

// Scans left to right, so text that is already replaced is never searched again for the same
// token, but a later call with another token does search it. Callers pass only non-empty tokens.
void replace_all(std::string& s, std::string_view token, std::string_view value) {
  std::string out;
  size_t from = 0;
  for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, from)) {
    out.append(s, from, at - from);
    out.append(value);
    from = at + token.size();
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

// Keys are trimmed and lowercased, empty ones are skipped and duplicates are counted once, in
// first-seen order. Example: "Cursor ", "copilot-chat", "cursor" give "cursor-copilot-chat"; a
// third distinct key gives "all"; no usable key gives "unknown".
std::string source_token(const std::vector<Session>& sessions, bool merged) {
  if (merged) return "all";
  std::vector<std::string> keys;
  for (const Session& s : sessions) {
    std::string key = lower(trim_view(s.source));
    if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    if (keys.size() > 2) return "all";
  }
  if (keys.empty()) return "unknown";
  return keys.size() == 1 ? keys[0] : keys[0] + "-" + keys[1];
}

std::string today(const std::tm& now) {
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &now);
  return std::string(buf, n);
}

// The smallest timestamp by byte comparison is used only if its first ten characters hold exactly
// two hyphens. Example: "2024-3-5 10:00" gives "2024-3-5 1", which clean later turns into
// "2024-3-5_1". "1709632800" has no hyphens and gives today's date.
std::string date_token(const std::vector<Session>& sessions, const std::tm& now) {
  const std::string* smallest = nullptr;
  for (const Session& s : sessions) {
    for (const auto& t : s.turns) {
      if (!t.timestamp || t.timestamp->empty()) continue;
      // Byte order of UTF-8 is code-point order, so this is the text order
      // the date token is defined by; mixed formats are not interpreted.
      if (!smallest || *t.timestamp < *smallest) smallest = &*t.timestamp;
    }
  }
  if (!smallest) return today(now);
  std::string_view head = first_chars(*smallest, 10);
  if (std::count(head.begin(), head.end(), '-') == 2) return std::string(head);
  return today(now);
}

// Each run of disallowed bytes becomes one '_'. A multibyte UTF-8 character is such a run, so
// "café" becomes "caf_". Leading and trailing '.', '_' and '-' are then cut, so ".hidden" gives
// "hidden" and "..\\..\\x" gives "x".
std::string clean(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_run = false;
  for (char c : raw) {
    if (is_name_char(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  size_t b = 0, e = out.size();
  while (b < e && is_edge_char(out[b])) ++b;
  while (e > b && is_edge_char(out[e - 1])) --e;
  if (b == e) return "quorvel_export";
  return out.substr(b, e - b);
}

std::optional<std::string> render(const std::tm& moment, std::string_view format) {
  // An embedded NUL would silently cut the format at c_str(), so it is refused along with an empty
  // format.
  if (format.empty() || format.find('\0') != std::string_view::npos) return std::nullopt;
  std::string fmt(format);
  // strftime reports both "too small" and "empty result" as 0; grow until the
  // result is clearly not limited by the buffer.
  for (size_t cap = 64 + fmt.size() * 4; cap <= 64 + fmt.size() * 256; cap *= 4) {
    std::string buf(cap, '\0');
    size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &moment);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
  }
  return std::nullopt;
}

}  // namespace

// If localtime_r fails, the zero-initialised tm is returned.
std::tm local_now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

namespace detail {

std::string format_time(const std::tm& moment, std::string_view time_format) {
  if (auto s = render(moment, time_format)) return *s;
  return *render(moment, kDefaultTimeFormat);
}

}  // namespace detail

std::string expand_pattern(std::string_view pattern, const std::vector<Session>& sessions, std::string_view time_format,
                           bool merged, const std::tm& now) {
  // The time is rendered once, so {exported} and {time} always agree.
  std::string time = detail::format_time(now, time_format);
  std::string out(pattern);
  // {source} is replaced before the other tokens. A source key that contains "{date}" therefore
  // has it filled in, and clean runs last so token values are cleaned too.
  replace_all(out, "{source}", source_token(sessions, merged));
  replace_all(out, "{date}", date_token(sessions, now));
  replace_all(out, "{exported}", time);
  replace_all(out, "{time}", time);
  return clean(out);
}

std::string expand_pattern(std::string_view pattern, const std::vector<Session>& sessions, std::string_view time_format,
                           bool merged) {
  return expand_pattern(pattern, sessions, time_format, merged, local_now());
}

namespace {

// Numbered names one run after another can take; more means something
// else is wrong with the folder.
constexpr int kMaxNumbered = 100000;

// No format's file or folder and no run log of the base stands in out_dir
// (a link counts, wherever it leads).
bool base_is_free(const std::filesystem::path& out_dir, const std::string& basename) {
  // symlink_status does not follow links. Any result other than not_found, including a failed
  // lookup, counts as taken.
  std::vector<std::filesystem::path> taken{out_dir / log_filename(basename)};
  for (const writers::Format& f : writers::formats()) {
    for (auto& p : writers::claimed_paths(f, out_dir / basename)) taken.push_back(std::move(p));
  }
  std::error_code ec;
  for (const auto& p : taken) {
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) return false;
  }
  return true;
}

}  // namespace

std::string log_filename(std::string_view basename) { return std::string(basename) + ".log"; }

std::string reserve_basename(const std::filesystem::path& out_dir, std::string_view basename,
                             platform::Reservation& log) {
  // The number goes between stem and suffix. Example: "rel1.2_x", whose suffix is ".2_x", gives
  // "rel1_2.2_x" for n = 2.
  const std::string_view suffix = writers::name_suffix(basename);
  const std::string_view stem = basename.substr(0, basename.size() - suffix.size());
  for (int n = 1; n <= kMaxNumbered; ++n) {
    std::string candidate =
        n == 1 ? std::string(basename) : std::string(stem) + "_" + std::to_string(n) + std::string(suffix);
    if (!base_is_free(out_dir, candidate)) continue;
    const std::filesystem::path log_path = out_dir / log_filename(candidate);
    // Another export may take the same name between the look and the claim;
    // the claim is what decides.
    int err = log.claim(log_path);
    // EEXIST means another export claimed the log after the check, so the next number is tried.
    // Any other error, such as a missing out_dir, ends the search.
    if (err == 0) return candidate;
    if (err != EEXIST) throw std::system_error(err, std::generic_category(), log_path.string());
  }
  throw std::system_error(EEXIST, std::generic_category(), (out_dir / basename).string());
}

}  // namespace quorvel::provenance
