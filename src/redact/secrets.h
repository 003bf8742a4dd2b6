// Which outputs have their secrets masked, and the secrets of one run's
// sessions, found once and replaced by each writer as it writes a text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/records.h"
#include "redact/scanner.h"

namespace quorvel::redact {

enum class Mode {
  Share,  // the files meant for handing to an AI service
  All,    // every file
  None,   // no file; nothing is scanned
};

// "share", "all", "none", in that order; the first is the default.
std::span<const std::string_view> mode_names();
std::optional<Mode> parse_mode(std::string_view name);
std::string_view mode_name(Mode mode);

// What a secret is replaced by: "[REDACTED:<rule name>]".
std::string replacement(const Finding& finding);

// The text with each finding replaced; the findings are in order and apart.
std::string redacted(std::string_view text, std::span<const Finding> findings);

// How many secrets of one rule name.
struct RuleCount {
  std::string_view rule;
  std::size_t count;
};

// The secrets in the texts that writers copy from the chats: each session's
// id (which also names its files), title and workspace, each turn's content
// and its images' alt texts. Found texts are known by
// their address, so the sessions must stay in place and unchanged while
// this lives; only the findings are kept, never a copy of a text.
class SessionSecrets {
 public:
  SessionSecrets(const Scanner& scanner, const std::vector<Session>& sessions);

  // The findings of one of the scanned sessions' own texts; empty for a
  // text without secrets or one that was not scanned.
  std::span<const Finding> of(const std::string& text) const;

  std::size_t total() const { return total_; }
  // Per rule name, most first, then in the order of the rules table.
  std::vector<RuleCount> counts() const;

 private:
  void add(const Scanner& scanner, const std::string& text);

  std::unordered_map<const std::string*, std::vector<Finding>> found_;
  std::size_t total_ = 0;
};

}  // namespace quorvel::redact
