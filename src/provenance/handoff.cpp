#include "provenance/handoff.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "model/text.h"
#include "provenance/text_file.h"
#include "writers/formats.h"
#include "writers/output_file.h"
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

// The files below a written path and their bytes; the bytes are unknown
// once the file system fails.
struct Measure {
  std::uintmax_t files = 0;
  std::uintmax_t bytes = 0;
  bool unknown = false;

  void add(const fs::path& path) {
    // One look per file: a folder of the export's own holds one per session.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      unknown = true;
      return;
    }
    if (S_ISREG(st.st_mode)) {
      ++files;
      bytes += static_cast<std::uintmax_t>(st.st_size);
      return;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      ++files;
      add_bytes(it->file_size(ec), ec);
    }
    if (ec) unknown = true;
  }

 private:
  void add_bytes(std::uintmax_t n, const std::error_code& ec) {
    if (ec) unknown = true;
    bytes += ec ? 0 : n;
  }
};

struct Row {
  std::string name;
  std::string size;
};

// One row per path written straight into the output folder, each once;
// the paths inside a folder of their own (one Markdown file per session,
// the memory bundle) make one row for the folder with their count, so the
// list stays short however many sessions there are.
std::vector<Row> folder_rows(const std::vector<fs::path>& paths, const fs::path& out_dir, const std::string& basename) {
  struct Group {
    std::string name;
    fs::path path;  // the written path, or the folder the members lie in
    bool folder;    // false for a path written straight into the output folder
    Measure measure;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index;
  // Members are measured as they come: a folder of the export's own holds
  // one file per session, too many paths to copy.
  for (const auto& p : paths) {
    const fs::path rel = p.lexically_relative(out_dir);
    const bool inside = !rel.empty() && *rel.begin() != ".." && std::distance(rel.begin(), rel.end()) > 1;
    fs::path path = inside ? out_dir / *rel.begin() : p;
    auto [it, added] = index.try_emplace(path.string(), groups.size());
    if (added) groups.push_back({inside ? rel.begin()->string() : final_name(p), std::move(path), inside, {}});
    if (inside) groups[it->second].measure.add(p);
  }
  std::vector<Row> rows;
  rows.reserve(groups.size());
  for (const auto& g : groups) {
    if (!g.folder) {
      rows.push_back({g.name, size_text(g.path)});
      continue;
    }
    const Measure& m = g.measure;
    std::string size =
        count_text(m.files, "file") + ", " + (m.unknown ? std::string("\u2014") : human_size(m.bytes)) + " (folder)";
    for (const writers::Format& f : writers::formats()) {
      auto own = basename.empty() ? std::nullopt : writers::own_folder(f, out_dir / basename);
      if (own && *own == g.path && !f.folder_note.empty()) size += " \u2014 " + std::string(f.folder_note);
    }
    rows.push_back({g.name, std::move(size)});
  }
  return rows;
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

}  // namespace detail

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

std::string size_text(const fs::path& path) {
  static constexpr std::string_view kUnknown = "\u2014";
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return std::string(kUnknown);
  if (fs::is_regular_file(st)) {
    auto size = fs::file_size(path, ec);
    return ec ? std::string(kUnknown) : human_size(size);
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
  return human_size(total) + " (folder)";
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
    if (!facts.basename.empty()) lines.push_back("  Files of : " + facts.basename);
    lines.emplace_back();
  }

  heading(lines, "What's in this folder");
  std::vector<std::string_view> kinds;
  for (const auto& p : paths) {
    auto kind = detail::classify_output(p);
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  if (paths.empty()) {
    lines.emplace_back("  (no files written)");
  } else {
    const auto rows = folder_rows(paths, out_dir, facts.basename);
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, char_count(r.name));
    for (const auto& r : rows) lines.push_back("  " + pad_right(r.name, width) + "    " + r.size);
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
  // As many names as an output folder can sensibly hold READMEs; each is
  // only looked at until one is free.
  constexpr int kMaxReadmes = 1000;
  const std::string_view suffix = writers::name_suffix(filename);
  const std::string_view stem = filename.substr(0, filename.size() - suffix.size());
  std::vector<fs::path> names;
  names.reserve(kMaxReadmes);
  names.push_back(out_dir / filename);
  for (int n = 2; n <= kMaxReadmes; ++n)
    names.push_back(out_dir / (std::string(stem) + "_" + std::to_string(n) + std::string(suffix)));
  return write_new_text_file(names, build_readme(paths, out_dir, facts));
}

}  // namespace quorvel::provenance
