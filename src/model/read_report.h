// What a reading of the stores could not use, per source key: store files
// that gave no session although they hold something, files that could not
// be read, and records of kinds a reader does not know. Stores change
// under us; a change of shape must be said out loud, never dropped in
// silence.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

class ReadReport {
 public:
  struct Losses {
    std::vector<std::string> empty_files;                         // paths of files that gave no session
    std::vector<std::pair<std::string, std::string>> unreadable;  // path, why
    std::map<std::string, std::size_t> unknown;                   // record kind -> how many
    std::size_t broken = 0;                                       // records that are not JSON
    std::string unit = "record";                                  // what a record is called: "line" in JSON Lines
    std::size_t unknown_total() const;
  };

  // A file that holds something yet gave no session.
  void file_gave_nothing(std::string_view source, const std::filesystem::path& file);
  // A file the reader could not open or read.
  void file_unreadable(std::string_view source, const std::filesystem::path& file, std::string_view why);
  // Records of a kind the reader does not know; unit names what a record
  // is in this store ("line", "record", "row").
  void unknown_records(std::string_view source, std::string_view unit, std::string_view kind, std::size_t n = 1);
  // Records that are not JSON at all.
  void broken_records(std::string_view source, std::string_view unit, std::size_t n = 1);

  // A record that one store names and another holds (a Cursor workspace
  // names its composers; the editor's global database holds them): its
  // kind ("composer"), where it is expected, and the workspace naming it.
  // Records expected in a store that was never read (store_read) are
  // counted as losses, one line for each such store.
  void expect_elsewhere(std::string_view source, std::string_view kind, const std::filesystem::path& store,
                        std::string_view id, const std::optional<std::string>& workspace,
                        const std::optional<std::string>& workspace_hash);
  // The store was read whole: the records expected there were looked for.
  void store_read(const std::filesystem::path& store);

  // A folder below a store that an export of ours was written into, passed
  // over so that our own output is never read back as chats. Told once per
  // folder in the details, never as a warning: it is no loss.
  void own_export(const std::filesystem::path& folder);
  // A file looked at and left for a reason that is no loss (a member of an
  // export that holds no conversations): in the details only, once.
  void passed_over(std::string_view file, std::string_view why);
  // The lines of own_export and passed_over, in the order told.
  const std::vector<std::string>& notes() const { return notes_; }

  // The workspace that names a record of the store, when one did.
  struct Naming {
    std::optional<std::string> workspace;
    std::optional<std::string> workspace_hash;
  };
  const Naming* naming(const std::filesystem::path& store, std::string_view id) const;

  // Adds the other report's losses after this one's.
  void merge(ReadReport&& other);
  bool empty() const { return by_source_.empty() && expected_.empty() && read_stores_.empty() && notes_.empty(); }
  const std::vector<std::pair<std::string, Losses>>& by_source() const { return by_source_; }

  // One line per source with losses, in the order sources were first told:
  // "claude-code-cli: 3 files gave no session, 212 lines of unknown types".
  std::vector<std::string> warnings() const;
  // The same, then each file by its path and each unknown kind with its
  // count, for the run log.
  std::vector<std::string> details() const;

  // Makes `report` the one the calling thread's readers tell until the
  // scope ends; scopes nest, the inner one hiding the outer.
  class Scope {
   public:
    explicit Scope(ReadReport& report);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ReadReport* outer_;
  };

  // The report the calling thread's readers tell now; null outside any
  // scope (the losses are then not counted).
  static ReadReport* current();

 private:
  Losses& of(std::string_view source);
  std::vector<std::pair<std::string, Losses>> by_source_;

  struct Expected {
    std::string source;
    std::string kind;
    std::map<std::string, Naming, std::less<>> ids;
  };
  std::map<std::string, Expected, std::less<>> expected_;  // by store path
  std::set<std::string, std::less<>> read_stores_;
  std::vector<std::string> notes_;
  std::set<std::string, std::less<>> noted_;
  void note(std::string line);
  // Lines for the records expected in stores never read, per source.
  std::vector<std::pair<std::string, std::string>> missing_lines() const;
};

// Shorthands that tell the calling thread's report, if it has one.
void report_file_gave_nothing(std::string_view source, const std::filesystem::path& file);
void report_file_unreadable(std::string_view source, const std::filesystem::path& file, std::string_view why);
void report_unknown_records(std::string_view source, std::string_view unit, std::string_view kind, std::size_t n = 1);
void report_broken_records(std::string_view source, std::string_view unit, std::size_t n = 1);
void report_expected_elsewhere(std::string_view source, std::string_view kind, const std::filesystem::path& store,
                               std::string_view id, const std::optional<std::string>& workspace,
                               const std::optional<std::string>& workspace_hash);
void report_store_read(const std::filesystem::path& store);
void report_own_export(const std::filesystem::path& folder);

}  // namespace quorvel
