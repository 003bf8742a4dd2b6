// The gate a sync installs for its reading: a store the ledger knows in the
// same state is passed over, the sessions read from it last time standing;
// any other store is read, and remembered as it was before the reading, to
// be recorded once its sessions are stored.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/ledger.h"
#include "model/read_gate.h"

namespace quorvel::archive {

class LedgerGate final : public ReadGate {
 public:
  // read_all: every store is read (and recorded) whatever the ledger says.
  LedgerGate(std::vector<LedgerEntry> known, bool read_all);

  bool unchanged(std::string_view source, const std::filesystem::path& store, const StoreState& now) override;

  // What the reading asked, once it has ended (no lock is taken): the
  // stores passed over, and those read (by path), as they were before the
  // reading.
  const std::vector<LedgerEntry>& passed_over() const { return passed_; }
  const std::map<std::string, LedgerEntry>& read() const { return read_; }

  // The read store a session came from, by the session's origin: the store
  // itself, a row of it ("path (key)"), or a file below a folder read as
  // one. No value when no store read this time holds it. May be asked while
  // the readers still ask the gate.
  std::optional<LedgerEntry> store_of(std::string_view origin) const;

  // Whether a store asked about, read or passed over, holds the origin:
  // it was there when this reading began.
  bool was_there(std::string_view origin) const;

 private:
  std::unordered_map<std::string, LedgerEntry> known_;
  bool read_all_;
  mutable std::mutex mutex_;
  std::vector<LedgerEntry> passed_;
  std::map<std::string, LedgerEntry> read_;
  std::unordered_set<std::string> asked_;
};

}  // namespace quorvel::archive
