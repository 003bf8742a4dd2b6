#include "provenance/handoff.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "model/text.h"
#include "provenance/text_file.h"
#include "writers/formats.h"
// Header-only: the web address is the one the banner shows.
#include "term/theme.h"

namespace quorvel::provenance {

namespace {

namespace fs = std::filesystem;

// The run log's files; they are of no format, whatever comes before.
constexpr std::string_view kRunLogSuffix = ".log";

// The final component, also for a path written with a trailing separator.
std::string final_name(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty() && p.has_parent_path()) name = p.parent_path().filename();
  return name.string();
}

void heading(std::vector<std::string>& lines, std::string_view title) {
  lines.emplace_back(title);
  lines.emplace_back(char_count(title), '-');
}

}  // namespace

namespace detail {

std::string_view format_guide(std::string_view kind) {
  const writers::Format* f = writers::find_format(kind);
  return f ? f->guide : std::string_view{};
}

std::optional<std::string_view> classify_output(const fs::path& path) {
  // The suffixes are ASCII; no other character lower-cases into one of them.
  const std::string name = ascii_lower(final_name(path));
  if (name.ends_with(kRunLogSuffix)) return std::nullopt;
  const writers::Format* best = nullptr;
  for (const writers::Format& f : writers::formats()) {
    if (f.suffix.empty() || !name.ends_with(f.suffix)) continue;
    if (best == nullptr || f.suffix.size() > best->suffix.size()) best = &f;
  }
  if (best != nullptr) return best->key;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::nullopt;
  for (const writers::Format& f : writers::formats()) {
    if (f.folder_holds.front().empty()) continue;
    bool holds = true;
    for (std::string_view file : f.folder_holds) holds = holds && (file.empty() || fs::exists(path / file, ec));
    if (holds) return f.key;
  }
  return std::nullopt;
}

std::string human_size(std::uintmax_t bytes) {
  static constexpr std::array<const char*, 4> kUnits{"B", "KB", "MB", "GB"};
  double size = static_cast<double>(bytes);
  size_t unit = 0;
  while (size >= 1024 && unit + 1 < kUnits.size()) {
    size /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(bytes) + " B";
  // printf rounds the exact binary value, so a true halfway case goes to the
  // even digit.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", size, kUnits[unit]);
  return buf;
}

}  // namespace detail

std::string size_text(const fs::path& path) {
  static constexpr std::string_view kUnknown = "\u2014";
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return std::string(kUnknown);
  if (fs::is_regular_file(st)) {
    auto size = fs::file_size(path, ec);
    return ec ? std::string(kUnknown) : detail::human_size(size);
  }
  if (!fs::is_directory(st)) return std::string(kUnknown);
  std::uintmax_t total = 0;
  fs::recursive_directory_iterator it(path, ec), end;
  if (ec) return std::string(kUnknown);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::string(kUnknown);
    if (it->is_regular_file(ec)) {
      auto size = it->file_size(ec);
      if (ec) return std::string(kUnknown);
      total += size;
    }
  }
  if (ec) return std::string(kUnknown);
  return detail::human_size(total) + " (folder)";
}

std::string build_readme(const std::vector<fs::path>& paths, const fs::path& out_dir, const ReadmeFacts& facts) {
  std::vector<std::string> lines{
      "QUORVEL EXPORT \u2014 START HERE",
      std::string(60, '='),
      "",
  };
  heading(lines, "TL;DR (60 seconds)");
  for (const char* l : {
           "  1. Pick the file(s) below that match where you want to continue",
           "     (Markdown for chat UIs, JSON/JSONL for tooling).",
           "  2. Drop them into your new AI session as project knowledge or",
           "     an attachment.",
           "  3. Tell the model:",
           "       \"These are prior conversations from another AI tool.",
           "        Use them as background context. Don't summarize them",
           "        unless I ask.\"",
           "",
       })
    lines.emplace_back(l);

  if (facts.session_count != 0 || facts.turn_count != 0) {
    heading(lines, "Export summary");
    lines.push_back("  Sessions : " + std::to_string(facts.session_count));
    lines.push_back("  Turns    : " + std::to_string(facts.turn_count));
    lines.push_back("  Output   : " + out_dir.string());
    lines.emplace_back();
  }

  heading(lines, "What's in this folder");
  std::vector<std::string_view> kinds;
  if (paths.empty()) {
    lines.emplace_back("  (no files written)");
  } else {
    std::vector<std::string> names;
    size_t width = 0;
    for (const auto& p : paths) {
      names.push_back(final_name(p));
      width = std::max(width, char_count(names.back()));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      lines.push_back("  " + pad_right(names[i], width) + "    " + size_text(paths[i]));
      auto kind = detail::classify_output(paths[i]);
      if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
    }
  }
  lines.emplace_back();

  if (!kinds.empty()) {
    heading(lines, "How to use each format");
    lines.emplace_back();
    for (auto kind : kinds) {
      lines.emplace_back(detail::format_guide(kind));
      lines.emplace_back();
    }
  }

  if (facts.log_filename) {
    heading(lines, "Where it came from");
    lines.push_back("  Run log: " + *facts.log_filename);
    lines.emplace_back("  (full provenance \u2014 every file scanned, every conversation");
    lines.emplace_back("   parsed, every output written, with timestamps)");
    lines.emplace_back();
  }

  lines.emplace_back(60, '=');
  lines.push_back("Quorvel v" + facts.version + "  \u00b7  " + std::string(term::kWebAddress));
  lines.emplace_back("Generated automatically. Safe to delete.");
  lines.emplace_back();

  return fmt::format("{}", fmt::join(lines, "\n"));
}

fs::path write_readme(const std::vector<fs::path>& paths, const fs::path& out_dir, const ReadmeFacts& facts,
                      std::string_view filename) {
  auto path = out_dir / filename;
  write_text_file(path, build_readme(paths, out_dir, facts));
  return path;
}

}  // namespace quorvel::provenance
