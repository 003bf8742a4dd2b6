/*
 * Answers each reader's question about a store by matching its identity, size, mtime and change
 * signal against the ledger entry under the same path. Every answer files an entry for the store
 * as it is now: in passed_ when it matched, in read_ by path otherwise, with the path added to
 * asked_. store_of and was_there map a session's origin onto those stores through store_named.
 */
#include "archive/ledger_gate.h"

#include <optional>
#include <utility>

namespace quorvel::archive {

namespace fs = std::filesystem;

LedgerGate::LedgerGate(std::vector<LedgerEntry> known, bool read_all) : read_all_(read_all) {
  for (LedgerEntry& e : known) {
    std::string key = e.path.string();
    known_.emplace(std::move(key), std::move(e));
  }
}

bool LedgerGate::unchanged(std::string_view source, const fs::path& store, const StoreState& now) {
  // known_ is only read while the readers ask: no lock for it.
  const auto it = known_.find(store.string());
  // Two absent signals compare equal, so a store without one matches on the four numbers alone;
  // with read_all_ every answer is false.
  const bool same = !read_all_ && it != known_.end() && it->second.state.device == now.device &&
                    it->second.state.inode == now.inode && it->second.state.size == now.size &&
                    it->second.state.mtime_ns == now.mtime_ns && it->second.change_signal == now.signal;
  LedgerEntry entry;
  entry.path = store;
  entry.source = std::string(source);
  entry.state.device = now.device;
  entry.state.inode = now.inode;
  entry.state.size = now.size;
  entry.state.mtime_ns = now.mtime_ns;
  entry.read_offset = now.size;
  entry.change_signal = now.signal;
  const std::lock_guard<std::mutex> lock(mutex_);
  asked_.insert(store.string());
  if (same) {
    passed_.push_back(std::move(entry));
  } else {
    std::string key = store.string();
    // A path asked twice keeps only its latest entry here, while passed_ gains one entry per
    // matching ask.
    read_.insert_or_assign(std::move(key), std::move(entry));
  }
  return same;
}

namespace {

// The store an origin names, by `has`: the store itself, a row of it
// ("path (key)"), or a file below a folder read as one (the nearest).
template <typename Has>
std::optional<std::string_view> store_named(std::string_view origin, const Has& has) {
  if (has(origin)) return origin;
  if (origin.ends_with(')')) {
    // Cut at the last " (": "/r/state.vscdb (interactive.sessions)" gives "/r/state.vscdb"; a
    // prefix that is not a store falls through to the parent search.
    if (const auto open = origin.rfind(" ("); open != std::string_view::npos && has(origin.substr(0, open))) {
      return origin.substr(0, open);
    }
  }
  std::string_view up = origin;
  // At most eight parents are tried, nearest first: "/r/task/x.json" gives "/r/task". A slash at
  // position 0 stops the search, so no top-level path is tried.
  for (int depth = 0; depth < 8; ++depth) {
    const auto slash = up.rfind('/');
    if (slash == std::string_view::npos || slash == 0) break;
    up = up.substr(0, slash);
    if (has(up)) return up;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LedgerEntry> LedgerGate::store_of(std::string_view origin) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The entry comes back as a copy taken under the lock, so it stays valid while readers keep
  // adding to read_.
  const auto named = store_named(origin, [&](std::string_view path) { return read_.contains(std::string(path)); });
  if (!named) return std::nullopt;
  return read_.at(std::string(*named));
}

bool LedgerGate::was_there(std::string_view origin) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return store_named(origin, [&](std::string_view path) { return asked_.contains(std::string(path)); }).has_value();
}

}  // namespace quorvel::archive
