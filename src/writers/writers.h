// The output writers. Each takes the sessions, the base path (output
// folder joined with the base name, no extension of its own), the merged
// flag and the run's options, and returns the paths it wrote, in its own
// order. A writer fails by throwing; what() describes the failure for the
// user.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace quorvel::redact {
class SessionSecrets;
}

namespace quorvel::writers {

class ImageStore;
using Paths = std::vector<std::filesystem::path>;
// The file to copy for an image, or no value when the locator does not know
// it; its bytes must be the image format the attachment's MIME type names.
using ImageLocator = std::function<std::optional<std::filesystem::path>(const ImageAttachment&)>;
using Sessions = std::vector<Session>;
// What a chat takes in one message, about: the default budget of a memory
// bundle's file.
inline constexpr std::size_t kDefaultBundleTokens = 150'000;
inline constexpr std::size_t kBytesPerToken = 4;

// What a run asks of every writer besides the sessions and their shape.
struct WriteOptions {
  // Save image attachments into a screenshots folder beside the output and
  // refer to the saved files.
  bool include_screenshots = false;
  // Finds the readable file behind an image that is no file of its own (a
  // member of an export's zip), for the readers that make such images.
  ImageLocator locate_image = {};
  // The run's images saved once for all formats; when null, each format
  // saves the images itself.
  const ImageStore* images = nullptr;
  // When set, every text copied from the chats is written with the secrets
  // found in it replaced by [REDACTED:<rule>].
  const redact::SessionSecrets* secrets = nullptr;
  // Told after each session a writer has written, on the writing thread:
  // what a progress display counts.
  std::function<void()> session_written = {};
  // The most tokens (reckoned at four bytes each) that one file of the
  // memory bundle meant for pasting into a chat may hold.
  std::size_t bundle_tokens = kDefaultBundleTokens;
};

inline void note_session_written(const WriteOptions& options) {
  if (options.session_written) options.session_written();
}

using Writer = Paths (*)(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                         const WriteOptions& options);

// base.json: merged {source, total_turns, turns} or an array of sessions.
Paths write_json(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                 const WriteOptions& options = {});
// base.jsonl: one line per turn, whatever the shape.
Paths write_jsonl(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                  const WriteOptions& options = {});
// base.csv: one row per turn, CR LF rows.
Paths write_csv(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                const WriteOptions& options = {});
// base.openai.json: role/content messages, merged array or per-session object.
Paths write_openai(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                   const WriteOptions& options = {});
// base.md, or one file per session in the folder base; sessions that share
// source and id get "_2", "_3", ... so that each keeps its own file.
Paths write_markdown(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                     const WriteOptions& options = {});
// base.txt: all sessions run together.
Paths write_txt(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                const WriteOptions& options = {});
// Folder base_memory: synthesis prompt, prompt with corpus, corpus, README.
Paths write_memory_bundle(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                          const WriteOptions& options = {});

// Folder base_html: a browsable archive that opens from disk (index.html,
// one page per session, the search index and charts made at export time).
Paths write_html(const Sessions& sessions, const std::filesystem::path& base, bool merged,
                 const WriteOptions& options = {});

// The current local time as "YYYY-MM-DD HH:MM".
std::string datetime_now_str();

}  // namespace quorvel::writers
