#include "model/read_gate.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "version.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// One gate for all the readers' threads: a sync reads once per process.
std::atomic<ReadGate*> installed{nullptr};

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::optional<StoreState> state_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  StoreState s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_ns = mtime_ns(st);
  // A new version of the program may read more of a store than this one:
  // it reads every store again once.
  s.signal = fmt::format("quorvel {}", kVersion);
  return s;
}

// "name size mtime" of a file beside the store, or "name -" when it is not
// there (a log that comes and goes is a change).
void add_companion(std::string& signal, const fs::path& file, std::string_view name) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    signal.append(fmt::format("\n{} -", name));
  } else {
    signal.append(fmt::format("\n{} {} {}", name, st.st_size, mtime_ns(st)));
  }
}

// FNV-1a: the listing of a folder can be long; the ledger keeps its digest.
std::uint64_t digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

bool ask(std::string_view source, const fs::path& store, const StoreState& now) {
  ReadGate* gate = installed.load(std::memory_order_acquire);
  return gate != nullptr && gate->unchanged(source, store, now);
}

}  // namespace

ReadGateScope::ReadGateScope(ReadGate& gate) { installed.store(&gate, std::memory_order_release); }
ReadGateScope::~ReadGateScope() { installed.store(nullptr, std::memory_order_release); }

bool pass_over_file(std::string_view source, const fs::path& file, std::span<const fs::path> companions) {
  if (installed.load(std::memory_order_acquire) == nullptr) return false;
  auto now = state_of(file);
  if (!now) return false;
  for (const fs::path& c : companions) add_companion(now->signal, c, c.filename().string());
  return ask(source, file, *now);
}

bool pass_over_database(std::string_view source, const fs::path& db) {
  const fs::path wal = fs::path(db.string() + "-wal");
  return pass_over_file(source, db, std::span<const fs::path>(&wal, 1));
}

bool pass_over_folder(std::string_view source, const fs::path& folder, std::span<const fs::path> companions) {
  if (installed.load(std::memory_order_acquire) == nullptr) return false;
  auto now = state_of(folder);
  if (!now) return false;
  std::vector<std::string> lines;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;  // a listing cut short tells nothing
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    std::string line = it->path().string().substr(folder.string().size());
    add_companion(line, it->path(), "");
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing.append(line).append("\n");
  now->signal.append(fmt::format("\nfiles {} {:016x}", lines.size(), digest(listing)));
  for (const fs::path& c : companions) add_companion(now->signal, c, c.filename().string());
  return ask(source, folder, *now);
}

}  // namespace quorvel
