/*
 * Maps mode names to modes through one table, builds the masked form of a text from its findings,
 * and gathers the findings of a run's sessions. SessionSecrets scans each text once when it is
 * built and stores findings only for texts that have some, keyed by the text's address. So of()
 * answers only for the very string that was scanned, and counts() groups the stored findings by
 * rule name.
 */
#include "redact/secrets.h"

#include <algorithm>
#include <array>

#include "redact/rules.h"

namespace quorvel::redact {

namespace {

struct ModeRow {
  std::string_view name;
  Mode mode;
};
constexpr ModeRow kModes[] = {{"share", Mode::Share}, {"all", Mode::All}, {"none", Mode::None}};
// A row added to kModes must be named here too; otherwise its slot in this array stays an empty
// view.
constexpr std::array<std::string_view, std::size(kModes)> kModeNames = {kModes[0].name, kModes[1].name, kModes[2].name};

}  // namespace

std::span<const std::string_view> mode_names() { return kModeNames; }

std::optional<Mode> parse_mode(std::string_view name) {
  for (const ModeRow& row : kModes) {
    if (row.name == name) return row.mode;
  }
  return std::nullopt;
}

std::string_view mode_name(Mode mode) {
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return row.name;
  }
  return {};
}

std::string replacement(const Finding& finding) {
  std::string out = "[REDACTED:";
  // finding.rule indexes rules() without a check, so it must come from a scan made with the same
  // rules table.
  out += rules()[finding.rule].name;
  out += ']';
  return out;
}

std::string redacted(std::string_view text, std::span<const Finding> findings) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Finding& f : findings) {
    // Findings must be sorted and must not overlap, or f.begin - at wraps around. For "ab SECRET
    // cd" with one finding [3, 9) of rule x, the result is "ab [REDACTED:x] cd".
    out.append(text.substr(at, f.begin - at));
    out += replacement(f);
    at = f.end;
  }
  out.append(text.substr(at));
  return out;
}

SessionSecrets::SessionSecrets(const Scanner& scanner, const std::vector<Session>& sessions) {
  for (const Session& s : sessions) {
    add(scanner, s.session_id);
    if (s.title) add(scanner, *s.title);
    if (s.workspace) add(scanner, *s.workspace);
    for (const Turn& t : s.turns) {
      add(scanner, t.content);
      for (const ImageAttachment& image : t.images) {
        if (image.alt) add(scanner, *image.alt);
      }
    }
  }
}

void SessionSecrets::add(const Scanner& scanner, const std::string& text) {
  std::vector<Finding> found = scanner.scan(text);
  // Texts without secrets stay out of the map, so of() returns nothing for them because they are
  // absent.
  if (found.empty()) return;
  total_ += found.size();
  found_.emplace(&text, std::move(found));
}

std::span<const Finding> SessionSecrets::of(const std::string& text) const {
  if (found_.empty()) return {};
  auto it = found_.find(&text);
  if (it == found_.end()) return {};
  return it->second;
}

std::vector<RuleCount> SessionSecrets::counts() const {
  const auto all = rules();
  std::vector<RuleCount> out;
  // Rules that share a name are counted together, at the first one's place.
  for (const auto& [text, found] : found_) {
    for (const Finding& f : found) {
      const std::string_view name = all[f.rule].name;
      auto it = std::find_if(out.begin(), out.end(), [&](const RuleCount& c) { return c.rule == name; });
      if (it == out.end()) {
        out.push_back(RuleCount{name, 1});
      } else {
        ++it->count;
      }
    }
  }
  auto first_index = [&](std::string_view name) {
    return std::find_if(all.begin(), all.end(), [&](const Rule& r) { return r.name == name; }) - all.begin();
  };
  // The map's order is unspecified, so ties fall back to the name's first position in the rules
  // table, which makes the result the same for the same findings.
  std::sort(out.begin(), out.end(), [&](const RuleCount& a, const RuleCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return first_index(a.rule) < first_index(b.rule);
  });
  return out;
}

}  // namespace quorvel::redact
