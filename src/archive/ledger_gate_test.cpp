/*
 * Drives LedgerGate through the three kinds of store the readers ask about: a transcript file, a
 * database and a folder. It runs them first with an empty ledger, then with a ledger described
 * from a copy after one kind of change each, then with read_all and with no gate. A second test
 * maps session origins back to their stores.
 */
#include "archive/ledger_gate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// What the readers see of the stores while a gate remembering the first
// reading is installed: the stores that did not change are passed over.
struct Asked {
  // Each field is what the matching pass_over_ call returned: true means that store was passed
  // over.
  bool transcript, database, folder;
};

Asked ask_all(const fs::path& root) {
  return {pass_over_file("claude-code", root / "a.jsonl"), pass_over_database("copilot", root / "state.vscdb"),
          pass_over_folder("cline", root / "task")};
}

// read() and passed_over() together are what a sync would record, so they seed the ledger of the
// next gate.
std::vector<LedgerEntry> as_recorded(const LedgerGate& gate) {
  std::vector<LedgerEntry> out;
  for (const auto& [path, entry] : gate.read()) out.push_back(entry);
  for (const LedgerEntry& entry : gate.passed_over()) out.push_back(entry);
  return out;
}

TEST(LedgerGate, PassesOverWhatDidNotChange) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "a.jsonl", "{}\n");
  write_file(root / "state.vscdb", "db");
  write_file(root / "task" / "api_conversation_history.json", "[]");

  LedgerGate first({}, false);
  {
    const ReadGateScope scope(first);
    const Asked a = ask_all(root);
    // With no ledger nothing matches, so all three stores are read.
    EXPECT_FALSE(a.transcript || a.database || a.folder);
  }
  // The scope has ended before read() is inspected, since the recorded lists are meant to be read
  // once the reading is over.
  ASSERT_EQ(first.read().size(), 3u);

  struct Change {
    const char* what;
    void (*apply)(const fs::path& root);
    Asked passed;
  };
  const Change changes[] = {
      {"nothing", [](const fs::path&) {}, {true, true, true}},
      {"an append",
       [](const fs::path& r) { std::ofstream(r / "a.jsonl", std::ios::app) << "{}\n"; },
       {false, true, true}},
      {"a log beside the database",
       [](const fs::path& r) { write_file(r / "state.vscdb-wal", "w"); },
       {true, false, true}},
      {"a new file in the folder",
       [](const fs::path& r) { write_file(r / "task" / "ui_messages.json", "[]"); },
       {true, true, false}},
  };
  for (const Change& c : changes) {
    TempDir copy;
    // Each change gets its own copy of the tree, so one change never leaks into the next case.
    fs::copy(root, copy.path(), fs::copy_options::recursive);
    // The copy is another file (inode) with other times: what the ledger
    // knows is described anew for it.
    LedgerGate describe({}, false);
    {
      const ReadGateScope scope(describe);
      ask_all(copy.path());
    }
    c.apply(copy.path());
    // The ledger is taken from the copy as it was before the change, and only the store the change
    // touched is expected to be read again.
    LedgerGate gate(as_recorded(describe), false);
    const ReadGateScope scope(gate);
    const Asked a = ask_all(copy.path());
    EXPECT_EQ(a.transcript, c.passed.transcript) << c.what;
    EXPECT_EQ(a.database, c.passed.database) << c.what;
    EXPECT_EQ(a.folder, c.passed.folder) << c.what;
  }

  // --full reads everything, and no gate at all reads everything too.
  LedgerGate full(as_recorded(first), true);
  {
    const ReadGateScope scope(full);
    const Asked a = ask_all(root);
    EXPECT_FALSE(a.transcript || a.database || a.folder);
  }
  const Asked none = ask_all(root);
  EXPECT_FALSE(none.transcript || none.database || none.folder);
}

TEST(LedgerGate, FindsTheStoreOfASession) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "a.jsonl", "{}\n");
  write_file(root / "state.vscdb", "db");
  write_file(root / "task" / "api_conversation_history.json", "[]");
  LedgerGate gate({}, false);
  {
    const ReadGateScope scope(gate);
    ask_all(root);
  }
  const std::string r = root.string();
  const struct {
    std::string origin;
    std::string store;
  } cases[] = {
      {r + "/a.jsonl", r + "/a.jsonl"},
      {r + "/state.vscdb (interactive.sessions)", r + "/state.vscdb"},
      {r + "/task/api_conversation_history.json", r + "/task"},
      {r + "/task", r + "/task"},
      {r + "/other.jsonl", ""},
      {"chat.json (conversations.json)", ""},
  };
  for (const auto& c : cases) {
    const std::optional<LedgerEntry> store = gate.store_of(c.origin);
    EXPECT_EQ(store ? store->path.string() : "", c.store) << c.origin;
    // An origin that store_of finds is also one that was_there reports; "other.jsonl" under the
    // root and the bare "chat.json" row match no store that was asked about.
    EXPECT_EQ(gate.was_there(c.origin), !c.store.empty()) << c.origin;
  }
}

}  // namespace
}  // namespace quorvel::archive
