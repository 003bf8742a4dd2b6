/*
 * Collects what a reading lost, source by source, and turns it into warning and detail lines.
 * Readers call the free report_* functions, which find the report installed on their own thread by
 * a Scope and do nothing when there is none. Reports from several threads can be combined with
 * merge(). warnings() gives one summary line per source plus the stores that were named but never
 * read, and details() adds the files, types and notes behind them.
 */
#include "model/read_report.h"

#include <fmt/format.h>

#include "model/text.h"

namespace quorvel {

namespace {

// One per thread, so worker threads never write into the same report; Scope sets it and restores
// it.
thread_local ReadReport* current_report = nullptr;

std::string files_text(std::size_t n, std::string_view what) {
  return fmt::format("{} {}", count_text(n, "file"), what);
}

// "212 lines of unknown types", "1 line of an unknown type".
std::string unknown_text(std::size_t n, std::string_view unit) {
  return n == 1 ? fmt::format("1 {} of an unknown type", unit)
                : fmt::format("{} {}s of unknown types", thousands(n), unit);
}

// The parts always come in this order: empty files, unreadable files, unknown records, broken
// records. A source with no losses gives no parts and so no line.
std::vector<std::string> loss_parts(const ReadReport::Losses& l) {
  std::vector<std::string> parts;
  if (!l.empty_files.empty()) parts.push_back(files_text(l.empty_files.size(), "gave no session"));
  if (!l.unreadable.empty()) parts.push_back(files_text(l.unreadable.size(), "could not be read"));
  if (const std::size_t n = l.unknown_total(); n > 0) parts.push_back(unknown_text(n, l.unit));
  if (l.broken > 0) parts.push_back(fmt::format("{} not JSON", count_text(l.broken, l.unit)));
  return parts;
}

}  // namespace

// Adds up the counts of every kind, e.g. {"a": 2, "(no type)": 3} gives 5.
std::size_t ReadReport::Losses::unknown_total() const {
  std::size_t n = 0;
  for (const auto& [kind, count] : unknown) n += count;
  return n;
}

// Linear search, so sources keep the order in which they were first reported, and that order
// carries into warnings() and details(). An unknown source gets an empty Losses appended.
ReadReport::Losses& ReadReport::of(std::string_view source) {
  for (auto& [key, losses] : by_source_) {
    if (key == source) return losses;
  }
  return by_source_.emplace_back(std::string(source), Losses{}).second;
}

void ReadReport::file_gave_nothing(std::string_view source, const std::filesystem::path& file) {
  of(source).empty_files.push_back(file.string());
}

void ReadReport::file_unreadable(std::string_view source, const std::filesystem::path& file, std::string_view why) {
  of(source).unreadable.emplace_back(file.string(), std::string(why));
}

// The unit is overwritten by each call, so the latest unit given for a source is the one shown. An
// empty kind is counted under "(no type)".
void ReadReport::unknown_records(std::string_view source, std::string_view unit, std::string_view kind, std::size_t n) {
  Losses& l = of(source);
  l.unit = unit;
  l.unknown[kind.empty() ? std::string("(no type)") : std::string(kind)] += n;
}

void ReadReport::broken_records(std::string_view source, std::string_view unit, std::size_t n) {
  Losses& l = of(source);
  l.unit = unit;
  l.broken += n;
}

void ReadReport::expect_elsewhere(std::string_view source, std::string_view kind, const std::filesystem::path& store,
                                  std::string_view id, const std::optional<std::string>& workspace,
                                  const std::optional<std::string>& workspace_hash) {
  // Only the first report for a store sets its source and kind. For an id named twice, try_emplace
  // keeps the first naming.
  auto [it, fresh] = expected_.try_emplace(store.string());
  if (fresh) {
    it->second.source = source;
    it->second.kind = kind;
  }
  it->second.ids.try_emplace(std::string(id), Naming{workspace, workspace_hash});
}

void ReadReport::store_read(const std::filesystem::path& store) { read_stores_.insert(store.string()); }

// Null when the store or the id was never expected. The pointer lives only as long as expected_ is
// left unchanged.
const ReadReport::Naming* ReadReport::naming(const std::filesystem::path& store, std::string_view id) const {
  auto it = expected_.find(store.string());
  if (it == expected_.end()) return nullptr;
  auto found = it->second.ids.find(id);
  return found == it->second.ids.end() ? nullptr : &found->second;
}

// A store counts as missing only when it was expected with at least one id and store_read() never
// saw its path. Paths are compared as strings.
std::vector<std::pair<std::string, std::string>> ReadReport::missing_lines() const {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [store, e] : expected_) {
    if (read_stores_.contains(store) || e.ids.empty()) continue;
    lines.emplace_back(e.source, fmt::format("{} named by workspaces could not be read (expected in {})",
                                             count_text(e.ids.size(), e.kind), store));
  }
  return lines;
}

void ReadReport::merge(ReadReport&& other) {
  for (auto& [store, e] : other.expected_) {
    // try_emplace moves e only when it inserts, so e is still whole for the ids merge below. On
    // that merge, ids this report already has keep their own naming.
    auto [it, fresh] = expected_.try_emplace(store, std::move(e));
    if (!fresh) it->second.ids.merge(e.ids);
  }
  other.expected_.clear();
  read_stores_.merge(other.read_stores_);
  other.read_stores_.clear();
  for (auto& [source, from] : other.by_source_) {
    Losses& to = of(source);
    for (auto& f : from.empty_files) to.empty_files.push_back(std::move(f));
    for (auto& u : from.unreadable) to.unreadable.push_back(std::move(u));
    for (const auto& [kind, n] : from.unknown) to.unknown[kind] += n;
    to.broken += from.broken;
    // The other unit is taken only when the other report counted unknown or broken records, since
    // an unreported unit would be empty.
    if (!from.unknown.empty() || from.broken > 0) to.unit = from.unit;
  }
  other.by_source_.clear();
  // Going through note() drops lines this report already holds.
  for (auto& line : other.notes_) note(std::move(line));
  other.notes_.clear();
  other.noted_.clear();
}

void ReadReport::note(std::string line) {
  // A folder met by two walks is told once.
  if (noted_.insert(line).second) notes_.push_back(std::move(line));
}

void ReadReport::own_export(const std::filesystem::path& folder) {
  note("not read, a Quorvel export: " + folder.string());
}

void ReadReport::passed_over(std::string_view file, std::string_view why) {
  note(fmt::format("passed over, {}: {}", why, file));
}

// The same summary lines as details() gives, without the per-file lines and the notes.
std::vector<std::string> ReadReport::warnings() const {
  std::vector<std::string> lines;
  for (const auto& [source, l] : by_source_) {
    const auto parts = loss_parts(l);
    if (parts.empty()) continue;
    std::string line = source + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    lines.push_back(std::move(line));
  }
  for (const auto& [source, text] : missing_lines()) lines.push_back(source + ": " + text);
  return lines;
}

std::vector<std::string> ReadReport::details() const {
  std::vector<std::string> lines;
  for (const auto& [source, l] : by_source_) {
    const auto parts = loss_parts(l);
    if (parts.empty()) continue;
    std::string line = source + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    lines.push_back(std::move(line));
    for (const auto& f : l.empty_files) lines.push_back("    no session: " + f);
    for (const auto& [f, why] : l.unreadable) lines.push_back("    not read: " + f + " (" + why + ")");
    for (const auto& [kind, n] : l.unknown)
      lines.push_back(fmt::format("    unknown {} type {}: {}", l.unit, kind, thousands(n)));
  }
  for (const auto& [source, text] : missing_lines()) lines.push_back(source + ": " + text);
  // Indented: the run log counts only unindented lines as warnings.
  for (const auto& line : notes_) lines.push_back("    " + line);
  return lines;
}

// Scopes nest: the destructor puts back the report that was current before, even when that was
// none.
ReadReport::Scope::Scope(ReadReport& report) : outer_(current_report) { current_report = &report; }
ReadReport::Scope::~Scope() { current_report = outer_; }

ReadReport* ReadReport::current() { return current_report; }

void report_file_gave_nothing(std::string_view source, const std::filesystem::path& file) {
  if (ReadReport* r = ReadReport::current()) r->file_gave_nothing(source, file);
}

void report_file_unreadable(std::string_view source, const std::filesystem::path& file, std::string_view why) {
  if (ReadReport* r = ReadReport::current()) r->file_unreadable(source, file, why);
}

void report_unknown_records(std::string_view source, std::string_view unit, std::string_view kind, std::size_t n) {
  if (ReadReport* r = ReadReport::current()) r->unknown_records(source, unit, kind, n);
}

void report_broken_records(std::string_view source, std::string_view unit, std::size_t n) {
  if (ReadReport* r = ReadReport::current()) r->broken_records(source, unit, n);
}

void report_expected_elsewhere(std::string_view source, std::string_view kind, const std::filesystem::path& store,
                               std::string_view id, const std::optional<std::string>& workspace,
                               const std::optional<std::string>& workspace_hash) {
  if (ReadReport* r = ReadReport::current()) r->expect_elsewhere(source, kind, store, id, workspace, workspace_hash);
}

void report_store_read(const std::filesystem::path& store) {
  if (ReadReport* r = ReadReport::current()) r->store_read(store);
}

void report_own_export(const std::filesystem::path& folder) {
  if (ReadReport* r = ReadReport::current()) r->own_export(folder);
}

}  // namespace quorvel
