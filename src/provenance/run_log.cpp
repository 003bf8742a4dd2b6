/*
 * Collects a run's log as text lines in memory, in call order, and writes them to <basename>.log.
 * Each public call appends a section or lines. event and reading add to per-kind counts, and
 * parsed_sessions adds to per-source counts; footer sums these, so it belongs after those calls.
 * The injected clock stamps the start at construction, each event, and the end in footer.
 * Environment::current reads host, user, kernel, compiler and executable path, with "?" for
 * whatever cannot be read.
 */
#include "provenance/run_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "model/text.h"
#include "platform/os.h"
#include "provenance/naming.h"
#include "provenance/text_file.h"

namespace quorvel::provenance {

namespace {

using Clock = std::chrono::system_clock;

// A rule of 48 double-line characters frames the title block.
const std::string kDoubleRule = [] {
  std::string s;
  for (int i = 0; i < 48; ++i) s += "\u2550";
  return s;
}();

// strftime returns 0 when the text does not fit the 64-byte buffer, which gives an empty string.
// The formats used here are far shorter.
std::string local_time(Clock::time_point t, const char* format) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string full_time(Clock::time_point t) { return local_time(t, "%Y-%m-%d %H:%M:%S"); }

std::string bool_text(bool b) { return b ? "True" : "False"; }

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte is held back so the zeroed buffer stays NUL-terminated even if gethostname truncates
  // without terminating.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "?";
  return buf;
}

std::string user_name() {
  // The login variables come first, as a shell user expects; the password
  // database covers services started without them.
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    if (auto v = platform::env(var); v && !v->empty()) return *v;
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with found null when the uid has no entry, and ERANGE if 4096 bytes are
  // too small. Both give "?".
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return "?";
}

std::string platform_text() {
  struct utsname u {};
  if (::uname(&u) != 0) return "?";
  return fmt::format("{} {} ({})", u.sysname, u.release, u.machine);
}

std::string runtime_text() {
  // A __cplusplus above 202002L reads as C++23, exactly 202002L as C++20, and any lower value as
  // C++17.
  const char* standard = __cplusplus > 202002L ? "C++23" : __cplusplus >= 202002L ? "C++20" : "C++17";
#if defined(__clang__)
  return fmt::format("{} (Clang {}.{}.{})", standard, __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("{} (GCC {}.{}.{})", standard, __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return standard;
#endif
}

std::string executable_path() {
  std::error_code ec;
  // /proc/self/exe exists only where a Linux-style procfs is mounted; elsewhere the result is "?".
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "?" : p.string();
}

std::string size_text(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows links, so a linked output reports its target's size.
  if (::stat(p.c_str(), &st) != 0) return "?";
  return thousands(static_cast<unsigned long long>(st.st_size)) + " B";
}

// Lowercased but not trimmed, unlike the {source} token in naming, so "Cursor " and "cursor" land
// in different groups here.
std::string source_key(const Session& s) {
  std::string key = lower(s.source);
  return key.empty() ? "?" : key;
}

}  // namespace

Environment Environment::current() {
  return Environment{host_name(), user_name(), platform_text(), runtime_text(), executable_path()};
}

// start_ reads clock_, which works because clock_ is declared before start_.
RunLog::RunLog(Clock clock) : clock_(std::move(clock)), start_(clock_()) {}

// Each section starts with a blank line. char_count counts characters, not bytes, so padding up to
// 46 aligns non-ASCII titles too. Example: "Secrets" (7) gets 39 dashes, for a 50-character rule.
// Titles longer than 46 get none.
void RunLog::section(std::string_view title) {
  lines_.emplace_back();
  std::string rule = "\u2500\u2500 ";
  rule += title;
  rule += ' ';
  size_t len = char_count(title);
  for (size_t i = len; i < 46; ++i) rule += "\u2500";
  lines_.push_back(std::move(rule));
}

void RunLog::kv(std::string_view key, std::string_view value) {
  lines_.push_back("  " + pad_right(key, 14) + ": " + std::string(value));
}

void RunLog::header(std::string_view version) { header(version, Environment::current()); }

void RunLog::header(std::string_view version, const Environment& env) {
  lines_.push_back(kDoubleRule);
  lines_.push_back(fmt::format("  Quorvel v{} \u2014 Run log", version));
  lines_.push_back("  Started: " + full_time(start_));
  lines_.push_back(kDoubleRule);
  section("Environment");
  const std::pair<std::string_view, const std::string*> rows[] = {
      {"host", &env.host},
      {"user", &env.user},
      {"platform", &env.platform},
      {"runtime", &env.runtime},
      {"executable", &env.executable},
  };
  for (const auto& [label, value] : rows) lines_.push_back("  " + pad_right(label, 11) + ": " + *value);
  lines_.emplace_back();
}

void RunLog::options(bool merged, const std::vector<std::string>& formats, bool include_screenshots, bool zip_output,
                     const std::filesystem::path& out_dir, std::string_view basename, std::string_view pattern,
                     std::string_view time_format) {
  section("Export options");
  kv("shape", merged ? "merged corpus" : "one record per session");
  kv("formats", formats.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(formats, ", ")));
  kv("screenshots", bool_text(include_screenshots));
  kv("zip output", bool_text(zip_output));
  kv("output dir", out_dir.string());
  kv("basename", basename);
  kv("pattern", pattern);
  kv("time format", time_format);
}

// std::map groups by source key in sorted order. per_source_ is added to on every call, so calling
// this twice doubles the summary counts. The Session pointers are used only within this call.
void RunLog::parsed_sessions(const std::vector<Session>& sessions) {
  section("Parsed sessions (provenance)");
  if (sessions.empty()) {
    lines_.push_back("  (none)");
    return;
  }
  std::map<std::string, std::vector<const Session*>> groups;
  for (const auto& s : sessions) {
    std::string key = source_key(s);
    ++per_source_[key];
    groups[std::move(key)].push_back(&s);
  }
  for (const auto& [key, members] : groups) {
    size_t turns = 0;
    for (const auto* s : members) turns += s->turns.size();
    lines_.emplace_back();
    lines_.push_back(fmt::format("  \u25b8 {}  ({} session(s), {} turns)", key, members.size(), turns));
    for (const auto* s : members)
      lines_.push_back(fmt::format("      \u00b7 {}  [{:>4} turns]  \u2190  {}", s->session_id, s->turns.size(),
                                   s->origin.empty() ? std::string_view("(in-memory)") : std::string_view(s->origin)));
  }
}

void RunLog::reading(const std::vector<std::string>& details) {
  section("Passed over while reading");
  if (details.empty()) lines_.push_back("  (nothing)");
  for (const auto& line : details) {
    // Source lines count as warnings; their files and kinds are indented.
    if (!line.starts_with(' ')) ++events_["warn"];
    lines_.push_back("  " + line);
  }
  lines_.emplace_back();
}

void RunLog::detail(std::string_view text) { lines_.push_back("      \u00b7 " + std::string(text)); }

void RunLog::event(std::string_view kind, std::string_view text) {
  // Any kind is counted, but footer reports only "ok", "warn" and "err".
  ++events_[std::string(kind)];
  lines_.push_back(fmt::format("  [{}] [{:>5}] {}", local_time(clock_(), "%H:%M:%S"), kind, text));
}

void RunLog::secrets(std::string_view mode, const std::vector<std::string>& masked_formats,
                     const std::vector<std::pair<std::string, std::size_t>>& per_rule,
                     const std::vector<std::string>& unmasked_formats) {
  section("Secrets");
  kv("redact", mode);
  // With mode "none", only the redact row is written.
  if (mode == "none") return;
  std::size_t total = 0;
  for (const auto& [rule, count] : per_rule) total += count;
  kv("found", fmt::format("{} likely secret(s)", total));
  for (const auto& [rule, count] : per_rule) kv(rule, std::to_string(count));
  kv("masked in", masked_formats.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(masked_formats, ", ")));
  // "left in" appears only when something was found and some formats were written unmasked.
  if (total > 0 && !unmasked_formats.empty()) {
    kv("left in", fmt::format("{} (run with --redact all to mask them)", fmt::join(unmasked_formats, ", ")));
  }
}

void RunLog::interrupted(std::string_view signal, const std::vector<std::string>& complete,
                         const std::vector<std::string>& taken_back, const std::vector<std::string>& not_started) {
  section("Interrupted");
  kv("signal", signal);
  auto listed = [](const std::vector<std::string>& labels) {
    return labels.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(labels, ", "));
  };
  kv("complete", listed(complete));
  kv("taken back", listed(taken_back));
  kv("not started", listed(not_started));
}

void RunLog::written_files(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& out_dir) {
  section("Files written");
  for (const auto& p : paths) lines_.push_back("  \u00b7 " + p.string() + "  (" + size_text(p) + ")");
  if (paths.empty()) lines_.push_back("  (none)");
  lines_.emplace_back();
  lines_.push_back("  Output directory: " + out_dir.string());
}

void RunLog::footer() {
  auto end = clock_();
  // Duration and end time come from the injected clock, so a test clock fixes both.
  double seconds = std::chrono::duration<double>(end - start_).count();
  section("Summary");
  for (const auto& [key, count] : per_source_) kv(key, fmt::format("{} session(s)", count));
  // events_ uses std::less<>, so a string_view finds its key without building a std::string.
  auto count_of = [this](std::string_view kind) {
    auto it = events_.find(kind);
    return it == events_.end() ? 0LL : it->second;
  };
  kv("duration", fmt::format("{:.2f}s", seconds));
  kv("ok events", std::to_string(count_of("ok")));
  kv("warn events", std::to_string(count_of("warn")));
  kv("error events", std::to_string(count_of("err")));
  kv("ended", full_time(end));
  lines_.emplace_back();
  lines_.push_back("  Quorvel runs entirely on this machine. Nothing in this log was sent over the network.");
}

std::string RunLog::text() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

std::filesystem::path RunLog::write(const std::filesystem::path& out_dir, std::string_view basename) const {
  std::filesystem::create_directories(out_dir);
  auto path = out_dir / log_filename(basename);
  write_text_lines(path, lines_);
  return path;
}

}  // namespace quorvel::provenance
