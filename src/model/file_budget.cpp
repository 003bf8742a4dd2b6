/*
 * Guards each store file before and during its reading: the byte limit is the smaller of the
 * caller's budget and file_budget(), which the environment may only lower, and whatever the reader
 * throws is caught and reported against that one file. The refusal message pairs the limit in
 * exact binary units with the size in decimal units. is_own_export looks for the run-log head in a
 * folder's .log files so that searches can pass over this program's own output.
 */
#include "model/file_budget.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "model/file_search.h"
#include "model/read_report.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The head of every run log: its rule, then "  Quorvel v<version> — Run log".
constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kLogProgram = "  Quorvel v";
constexpr std::string_view kLogTitle = " \u2014 Run log";
// Only this many leading bytes of each .log file are examined, from a single read call, so the
// head must fall within them.
constexpr std::size_t kLogHead = 512;

}  // namespace

std::string file_size_text(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 5> kUnits{"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Steps in thousands and stops at TB: 2'100'000'000 divides three times to 2.1 and lands on GB.
  while (value >= 1000 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} bytes", bytes);
  // Ten units or more drop the decimal, giving "40 GB" but "2.1 GB".
  return value >= 10 ? fmt::format("{:.0f} {}", value, kUnits[unit]) : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::uint64_t file_budget() {
  const char* env = std::getenv("QUORVEL_FILE_BUDGET");
  if (env == nullptr || *env == '\0') return kFileBudget;
  std::uint64_t n = 0;
  const std::string_view text(env);
  // A sign, trailing text, zero, a 64-bit overflow or anything above kFileBudget falls back to the
  // default below.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Only ever smaller: the hook cannot lift the guard.
  if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > kFileBudget) return kFileBudget;
  return n;
}

std::string budget_text(std::uint64_t bytes) {
  constexpr std::array<std::pair<std::uint64_t, std::string_view>, 3> kUnits{
      {{std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"}, {std::uint64_t{1} << 10, "KiB"}}};
  for (const auto& [size, name] : kUnits) {
    // Largest unit first, and only an exact multiple counts: 4096 gives "4 KiB", while 1000 fits
    // no unit and stays in bytes.
    if (bytes >= size && bytes % size == 0) return fmt::format("{} {}", bytes / size, name);
  }
  return fmt::format("{} bytes", bytes);
}

std::optional<std::string> over_budget(const fs::path& file, std::uint64_t budget) {
  const std::uint64_t limit = std::min(budget, file_budget());
  struct stat st {};
  // A missing path or a folder gives no reason here; its reader reports it.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= limit) return std::nullopt;
  return fmt::format("larger than the {} a file may take ({})", budget_text(limit), file_size_text(size));
}

bool read_store_file(std::string_view source, const fs::path& file, const std::function<void()>& read,
                     std::uint64_t budget) {
  if (auto why = over_budget(file, budget)) {
    report_file_unreadable(source, file, *why);
    return false;
  }
  try {
    read();
    return true;
  } catch (const std::bad_alloc&) {
    report_file_unreadable(source, file, "not enough memory to read it");
  } catch (const std::exception& e) {
    report_file_unreadable(source, file, e.what());
  }
  return false;
}

bool is_own_export(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name_ends_with(name, kLogSuffix)) continue;
    // O_NONBLOCK keeps the open from waiting on a pipe named *.log, and the fstat check means only
    // regular files are read.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    std::array<char, kLogHead> head{};
    struct stat st {};
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0) continue;
    const std::string_view text(head.data(), static_cast<std::size_t>(got));
    const std::size_t program = text.find(kLogProgram);
    // The title must follow the program name, so a log that merely mentions the program does not
    // count.
    if (program != std::string_view::npos && text.find(kLogTitle, program) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace quorvel
