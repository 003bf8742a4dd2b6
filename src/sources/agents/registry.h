// AI tools outside the editors: the registry of the known tools, their
// detection, and the scanners that read their folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace quorvel::sources {

// One registry row as the export flow shows and runs it.
struct ExternalSource {
  std::string key;
  std::string display;
  std::string kind;  // "cli" or "desktop"
  bool detected = false;
  std::string note;
  // Reads the tool's folders under the home directory: with the tool's own
  // reader, or by the generic walk's rule of its row (first existing root,
  // every existing root, a single root, or each IDE folder of a JetBrains
  // base, keyed "jetbrains-ai:<IDE folder>"). Never catches: a folder that
  // exists but cannot be listed throws std::filesystem::filesystem_error.
  std::function<std::vector<Session>()> parser;
};

// Every row in registry order, with detection evaluated now: a row is
// detected when any of its detection paths exists (a link counts only when
// its target does).
std::vector<ExternalSource> enumerate_external_sources();

// One registry row's key and display name.
struct AgentName {
  std::string_view key;
  std::string_view display;
};

// Every row's key and display name in registry order, without detection:
// the keys a user may name.
std::vector<AgentName> agent_names();

// Used by tests.
namespace detail {

// The records of the registry row with this key, read now (what its row's
// parser gives). Throws std::out_of_range for a key with no row.
std::vector<Session> scan_agent(std::string_view key);

// Where a row looks, home-relative: the paths that detect the tool, the
// folders its scanner reads, and for the generic walk what it stamps on the
// sessions.
struct AgentPaths {
  std::string_view key;
  std::vector<std::string_view> detect = {};
  bool own = false;  // read by the tool's own reader, else by the generic walk
  std::vector<std::string_view> roots = {};
  std::string_view source = {};  // for each IDE folder of a JetBrains base, the prefix of its key
  std::string_view editor = {};
};

// Every row's, in registry order.
std::vector<AgentPaths> agent_paths();

}  // namespace detail

}  // namespace quorvel::sources
