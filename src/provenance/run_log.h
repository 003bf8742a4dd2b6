// The per-run log written next to the exported files: environment, options,
// provenance of every session, events while writing, files and a summary.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace quorvel::provenance {

// Where the program runs; each value is "?" when it cannot be determined.
struct Environment {
  std::string host;
  std::string user;
  std::string platform;  // "Linux 6.8.0 (x86_64)"
  std::string runtime;   // language standard and compiler, "C++20 (GCC 12.2.0)"
  std::string executable;

  static Environment current();
};

class RunLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Records the start time; the clock also stamps events and the end.
  explicit RunLog(Clock clock = [] { return std::chrono::system_clock::now(); });

  void header(std::string_view version);
  void header(std::string_view version, const Environment& env);
  void options(bool merged, const std::vector<std::string>& formats, bool include_screenshots, bool zip_output,
               const std::filesystem::path& out_dir, std::string_view basename, std::string_view pattern,
               std::string_view time_format);
  void parsed_sessions(const std::vector<Session>& sessions);
  // What the reading passed over, one line per source and then its files
  // and record kinds (ReadReport::details); each source is a warning.
  void reading(const std::vector<std::string>& details);
  // kind is "ok", "warn" or "err".
  void event(std::string_view kind, std::string_view text);
  // A line that belongs to the event before it (one of the things it counts).
  void detail(std::string_view text);
  // What was done about secrets: the mode, the formats whose files were
  // masked, the likely secrets found per rule (counts only, never a value)
  // and the formats written with them left in.
  void secrets(std::string_view mode, const std::vector<std::string>& masked_formats,
               const std::vector<std::pair<std::string, std::size_t>>& per_rule,
               const std::vector<std::string>& unmasked_formats);
  // The run ended on a signal while writing: the formats written whole (they
  // stay), those taken back half-made, and those never started.
  void interrupted(std::string_view signal, const std::vector<std::string>& complete,
                   const std::vector<std::string>& taken_back, const std::vector<std::string>& not_started);
  void written_files(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& out_dir);
  void footer();

  // Writes <out_dir>/<basename>.log (creating out_dir) and returns its path.
  // Throws std::system_error or std::filesystem::filesystem_error.
  std::filesystem::path write(const std::filesystem::path& out_dir, std::string_view basename) const;

  void section(std::string_view title);
  void kv(std::string_view key, std::string_view value);

  const std::vector<std::string>& lines() const { return lines_; }
  // All lines joined with line feeds, with a final line feed.
  std::string text() const;

 private:
  Clock clock_;
  std::chrono::system_clock::time_point start_;
  std::vector<std::string> lines_;
  std::map<std::string, long long, std::less<>> events_;
  std::map<std::string, long long, std::less<>> per_source_;
};

}  // namespace quorvel::provenance
