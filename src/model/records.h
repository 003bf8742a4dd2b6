// The conversation records every reader produces and every writer reads.
// Plain values: built complete by a parser, never changed afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One image that belongs to a turn. Detection sets exactly one of data_b64
// and source_path.
struct ImageAttachment {
  std::string mime;
  std::optional<std::string> data_b64;
  std::optional<std::string> source_path;
  std::optional<std::string> alt;
};

// One message.
struct Turn {
  std::string role;
  std::string content;
  std::optional<std::string> timestamp;
  std::optional<std::string> model;
  std::vector<ImageAttachment> images;
};

// One conversation.
struct Session {
  std::string source;
  std::string editor;
  std::optional<std::string> workspace;
  std::optional<std::string> workspace_hash;
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> created;
  std::vector<Turn> turns;
  // Where the record was read: a file, a database and its key, or an export
  // file and its member. Told in the run log; no format writes it.
  std::string origin{};
  // Read back from the archive only: since when (UTC, ISO 8601) the store
  // it came from no longer has it. The Markdown and the page say so.
  std::optional<std::string> gone_since{};
};

}  // namespace quorvel
