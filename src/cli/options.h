// The answers a command line gives to the questions of export, list and
// import: each set field answers one question, which is then not asked.
// Valid values come from the tables (formats, editors and extensions,
// agents), so a new row is a new valid value.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/instant.h"
#include "model/records.h"
#include "redact/secrets.h"
#include "writers/writers.h"

namespace quorvel::cli {

// The output picker's questions.
struct OutputOptions {
  std::optional<bool> merged;                                 // --shape
  std::optional<std::vector<std::string>> formats;            // --format: format keys, in table order
  std::optional<bool> screenshots;                            // --screenshots / --no-screenshots
  std::optional<std::string> out_dir;                         // --out, as typed
  std::optional<std::string> pattern;                         // --name
  bool yes = false;                                           // --yes: every other question takes its default
  redact::Mode redact = redact::Mode::Share;                  // --redact: which files have their secrets masked
  std::size_t bundle_tokens = writers::kDefaultBundleTokens;  // --bundle-tokens: a memory bundle part's budget
};

// Which of the sessions read are kept.
struct SessionFilter {
  std::optional<Instant> since;        // kept from this moment on
  std::optional<Instant> until;        // kept up to this moment, itself included
  std::optional<std::string> project;  // kept when the workspace contains it, in any letter case

  enum class Verdict { Keep, NoTime, OutOfRange, OtherProject };

  bool active() const { return since || until || project; }
  Verdict check(const Session& s) const;
};

// When a session took place: its created time, else its first turn's
// time, whichever first reads as a time.
std::optional<Instant> session_time(const Session& s);

// What to read. A source is an editor source group or a source key; an
// agent is a key of the agent table. "all" stands for every one.
struct SourceOptions {
  std::optional<std::vector<std::string>> sources;  // --source, in lower case
  std::optional<std::vector<std::string>> agents;   // --agent, in lower case; empty for --no-agents
  // --from-archive, or --archive PATH: the sessions come from the archive
  // `sync` keeps (this path; empty: the default one), not from the stores.
  std::optional<std::filesystem::path> archive;
};

struct ExportOptions {
  SourceOptions read;
  SessionFilter filter;
  OutputOptions output;
};

// How the sources question, or the agents question, is answered.
enum class Pick {
  Ask,    // asked as usual
  All,    // every one found, unasked
  None,   // none, unasked
  Named,  // those named, unasked
};

// Naming sources or agents says what to read: the other kind is then left
// out unless named too. --no-agents only answers the agents question.
Pick source_pick(const SourceOptions& read, bool yes);
Pick agent_pick(const SourceOptions& read, bool yes);

// The flags as typed, before they are checked.
struct ExportFlags {
  std::vector<std::string> sources, agents, formats;
  bool no_agents = false;
  bool from_archive = false;           // --from-archive
  std::optional<std::string> archive;  // --archive PATH
  std::optional<std::string> shape, out, name, since, until, project, redact;
  std::optional<long long> bundle_tokens;
  bool screenshots = false, no_screenshots = false, yes = false;
};

// A value the command line gives that is not valid; the message names the
// flag, the value and the valid ones.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The options the flags give. Throws UsageError for an unknown format,
// shape, source, agent or redaction mode, a time that does not read as one,
// --since after --until, or an empty --out.
ExportOptions export_options(const ExportFlags& flags);

// The valid values of each flag, in table order, "all" first where it
// applies: what refusals, help and completions list.
std::vector<std::string> format_values();
std::vector<std::string> shape_values();
std::vector<std::string> redact_values();
std::vector<std::string> agent_values();
// Source keys first, then the source names the sources table shows.
// Besides these, the id of an extension the tables do not know
// (publisher.name) is accepted as the source that folder makes.
std::vector<std::string> source_values();

// The shape's merged flag: "separate" or "merged".
bool shape_is_merged(std::string_view shape);

}  // namespace quorvel::cli
