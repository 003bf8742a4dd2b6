/*
 * Turns the flags as typed into checked export options, and holds the rules that later pick and
 * filter sessions. Every value is checked against the tables: the format list, the agent names,
 * and the scan targets' source keys and group names. Anything else ends in a UsageError that names
 * the flag, the value and the valid values. Choice flags are trimmed and lowered before checking;
 * list flags are also split on commas, with duplicates dropped, before they are stored.
 * session_time, SessionFilter::check and the two pick functions then read the stored options.
 */
#include "cli/options.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "cli/export_flow.h"
#include "model/text.h"
#include "sources/agents/registry.h"
#include "sources/editors/targets.h"
#include "writers/formats.h"

namespace quorvel::cli {

namespace {

constexpr std::string_view kAll = "all";

// The shapes, in the order the picker offers them.
struct ShapeRow {
  std::string_view name;
  bool merged;
};
// Order here is the order shape_values lists, and so the order refusals and the picker show.
constexpr ShapeRow kShapes[] = {{"separate", false}, {"merged", true}};

// A linear search keeps the first-seen order while dropping repeats.
void add_once(std::vector<std::string>& to, std::string value) {
  if (std::find(to.begin(), to.end(), value) == to.end()) to.push_back(std::move(value));
}

bool contains(const std::vector<std::string>& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// For example, --shape flat gives: --shape: unknown value "flat" (valid: separate, merged).
[[noreturn]] void refuse(std::string_view flag, std::string_view value, const std::vector<std::string>& valid) {
  throw UsageError(fmt::format("{}: unknown value \"{}\" (valid: {})", flag, value, fmt::join(valid, ", ")));
}

// Values typed once each, or as comma lists; in lower case, blanks trimmed.
std::vector<std::string> split_values(const std::vector<std::string>& typed) {
  std::vector<std::string> out;
  for (const std::string& t : typed) {
    std::string_view rest = t;
    // Each pass takes the text up to the next comma. With no comma left, substr(0, npos) takes the
    // rest and the loop ends. Empty pieces, as in "a,,b" or a trailing comma, are skipped, so {"A,
    // b", "a"} gives {"a", "b"}.
    for (;;) {
      const std::size_t comma = rest.find(',');
      std::string_view part = trim_view(rest.substr(0, comma));
      if (!part.empty()) add_once(out, lower(part));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Table values may carry capitals, as group names do, so both sides are compared lowered.
bool in_any_case(const std::vector<std::string>& valid, std::string_view lowered) {
  return std::any_of(valid.begin(), valid.end(), [&](const std::string& v) { return lower(v) == lowered; });
}

// The folder name of an extension: publisher.name.
bool looks_like_extension_id(std::string_view s) {
  // Refuses a leading dot, a trailing dot or no dot at all. The character check allows only
  // lower-case ASCII, which holds because split_values has already lowered the text:
  // "acme.chatbot" passes, while ".x" and "acme." fail.
  const std::size_t dot = s.find('.');
  if (dot == 0 || dot == std::string_view::npos || s.back() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
}

std::optional<Instant> typed_time(std::string_view flag, const std::optional<std::string>& text, bool end) {
  if (!text) return std::nullopt;
  auto t = parse_typed_time(*text);
  if (!t) {
    throw UsageError(fmt::format(
        "{}: \"{}\" is not a date (YYYY-MM-DD) or date and time (YYYY-MM-DDTHH:MM[:SS][Z|+hh:mm])", flag, *text));
  }
  // A date alone stands for the whole day, at either end of the range.
  if (end && t->day_end) return *t->day_end - 1;
  return t->at;
}

}  // namespace

// A created text that does not parse gives way to the first turn's time. Only the first turn is
// consulted, and if its text does not parse either, the result is nullopt.
std::optional<Instant> session_time(const Session& s) {
  if (s.created) {
    if (auto t = parse_stored_time(*s.created)) return t;
  }
  if (!s.turns.empty() && s.turns.front().timestamp) return parse_stored_time(*s.turns.front().timestamp);
  return std::nullopt;
}

SessionFilter::Verdict SessionFilter::check(const Session& s) const {
  // The project is checked first, so a session with neither workspace nor time is reported as
  // OtherProject. The match is a case-blind substring of the workspace, and a session without a
  // workspace never matches.
  if (project) {
    if (!s.workspace || lower(*s.workspace).find(lower(*project)) == std::string::npos) return Verdict::OtherProject;
  }
  if (since || until) {
    auto t = session_time(s);
    if (!t) return Verdict::NoTime;
    // Both bounds are inclusive: a session exactly at since or at until is kept.
    if ((since && *t < *since) || (until && *t > *until)) return Verdict::OutOfRange;
  }
  return Verdict::Keep;
}

Pick source_pick(const SourceOptions& read, bool yes) {
  // Any "all" among the named sources wins over the other names. A non-empty agent list without
  // sources leaves sources out, while an empty one (--no-agents) leaves the sources question to
  // --yes or asking.
  if (read.sources) return contains(*read.sources, kAll) ? Pick::All : Pick::Named;
  if (read.agents && !read.agents->empty()) return Pick::None;
  return yes ? Pick::All : Pick::Ask;
}

Pick agent_pick(const SourceOptions& read, bool yes) {
  if (read.agents) {
    // The empty list from --no-agents is tested before "all", so it always means none.
    if (read.agents->empty()) return Pick::None;
    return contains(*read.agents, kAll) ? Pick::All : Pick::Named;
  }
  if (read.sources) return Pick::None;
  return yes ? Pick::All : Pick::Ask;
}

std::vector<std::string> format_values() {
  std::vector<std::string> out{std::string(kAll)};
  for (const writers::Format& f : writers::formats()) out.emplace_back(f.key);
  return out;
}

std::vector<std::string> shape_values() {
  std::vector<std::string> out;
  for (const ShapeRow& s : kShapes) out.emplace_back(s.name);
  return out;
}

std::vector<std::string> agent_values() {
  std::vector<std::string> out{std::string(kAll)};
  for (const sources::AgentName& a : sources::agent_names()) out.emplace_back(a.key);
  return out;
}

std::vector<std::string> source_values() {
  const std::vector<sources::ScanTarget> described = sources::described_targets();
  std::vector<std::string> out{std::string(kAll)};
  for (const auto& t : described) {
    for (std::string& key : sources::source_keys_of(t)) add_once(out, std::move(key));
  }
  for (const auto& t : described) add_once(out, group_key(t));
  // Every target's source keys go in before any group name; add_once drops a name that appears
  // twice.
  return out;
}

std::vector<std::string> redact_values() {
  std::vector<std::string> out;
  for (std::string_view m : redact::mode_names()) out.emplace_back(m);
  return out;
}

bool shape_is_merged(std::string_view shape) {
  for (const ShapeRow& s : kShapes) {
    if (s.name == shape) return s.merged;
  }
  // Unknown names fall back to separate; export_options refuses them before this is reached.
  return false;
}

ExportOptions export_options(const ExportFlags& flags) {
  ExportOptions o;

  if (!flags.sources.empty()) {
    const std::vector<std::string> valid = source_values();
    auto named = split_values(flags.sources);
    for (const std::string& s : named) {
      // A source passes when it matches a table value in any case, or has the shape of an
      // extension id. Otherwise a name from the agent table gets its own message pointing to
      // --agent, and anything else gets the generic refusal.
      if (in_any_case(valid, s) || looks_like_extension_id(s)) continue;
      if (contains(agent_values(), s)) {
        throw UsageError(fmt::format("--source: \"{}\" is an AI tool outside the editors: name it with --agent", s));
      }
      refuse("--source", s, valid);
    }
    o.read.sources = std::move(named);
  }
  // --no-agents takes precedence: any --agent values are then not read or checked.
  if (flags.no_agents) {
    o.read.agents = std::vector<std::string>{};
  } else if (!flags.agents.empty()) {
    const std::vector<std::string> valid = agent_values();
    auto named = split_values(flags.agents);
    for (const std::string& a : named) {
      if (!contains(valid, a)) refuse("--agent", a, valid);
    }
    o.read.agents = std::move(named);
  }

  if (flags.archive && flags.archive->empty()) throw UsageError("--archive needs a path");
  if (flags.from_archive || flags.archive) {
    // The archive holds sessions by the names records carry, not by the
    // stores' keys these flags name.
    if (o.read.sources || o.read.agents) {
      throw UsageError(
          "--source, --agent and --no-agents choose stores; with the archive, choose with --since, "
          "--until and --project");
    }
    // --from-archive alone leaves an empty path here, while an empty --archive value was refused
    // just above.
    o.read.archive = flags.archive ? std::filesystem::path(*flags.archive) : std::filesystem::path();
  }

  o.filter.since = typed_time("--since", flags.since, false);
  o.filter.until = typed_time("--until", flags.until, true);
  // Compared after the end-of-day adjustment, so the same date for both bounds is a valid one-day
  // range.
  if (o.filter.since && o.filter.until && *o.filter.since > *o.filter.until) {
    throw UsageError(fmt::format("--since {} is after --until {}", *flags.since, *flags.until));
  }
  o.filter.project = flags.project;

  OutputOptions& out = o.output;
  if (flags.shape) {
    const std::string shape = lower(trim_view(*flags.shape));
    const std::vector<std::string> valid = shape_values();
    // The refusal quotes the value as typed, not the trimmed and lowered one.
    if (!contains(valid, shape)) refuse("--shape", *flags.shape, valid);
    out.merged = shape_is_merged(shape);
  }
  if (!flags.formats.empty()) {
    const std::vector<std::string> valid = format_values();
    const auto named = split_values(flags.formats);
    for (const std::string& f : named) {
      if (!contains(valid, f)) refuse("--format", f, valid);
    }
    std::vector<std::string> keys;
    // Rebuilt from the format table, so keys come out in table order whatever the typed order, and
    // "all" selects every format.
    for (const writers::Format& f : writers::formats()) {
      if (contains(named, kAll) || contains(named, f.key)) keys.emplace_back(f.key);
    }
    out.formats = std::move(keys);
  }
  // Left unset when neither flag is given. When both are given, --screenshots wins.
  if (flags.screenshots || flags.no_screenshots) out.screenshots = flags.screenshots;
  if (flags.out) {
    if (flags.out->empty()) throw UsageError("--out: the folder's name is empty");
    out.out_dir = flags.out;
  }
  if (flags.redact) {
    const auto mode = redact::parse_mode(lower(trim_view(*flags.redact)));
    if (!mode) refuse("--redact", *flags.redact, redact_values());
    out.redact = *mode;
  }
  if (flags.bundle_tokens) {
    // Under a thousand tokens no chat's context is that small; a part would
    // hold a session or two.
    if (*flags.bundle_tokens < 1000) {
      throw UsageError(fmt::format("--bundle-tokens: {} is too small (at least 1000)", *flags.bundle_tokens));
    }
    out.bundle_tokens = static_cast<std::size_t>(*flags.bundle_tokens);
  }
  // The name pattern and --yes are copied without checks.
  out.pattern = flags.name;
  out.yes = flags.yes;
  return o;
}

}  // namespace quorvel::cli
