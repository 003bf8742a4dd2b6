// The files of a service's data export: a zip read member by member through
// libzip, or an unpacked folder. Member names come from the export and are
// untrusted: they find files inside it and never name a place to write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records.h"

struct zip;

namespace quorvel::sources {

// The most a conversation file of an export may hold once unpacked: it is
// held in memory whole, beside the tree of one conversation at a time.
inline constexpr std::uint64_t kMaxExportJsonBytes = std::uint64_t{1} << 30;
// The most an image member may hold.
inline constexpr std::uint64_t kMaxExportImageBytes = std::uint64_t{64} << 20;
// Members listed at most; an export has a few thousand.
inline constexpr size_t kMaxExportMembers = 1'000'000;
// Exports' JSON packs about 5:1 and nothing a service writes comes near
// 100:1; a member that packs tighter (beyond a megabyte, where the ratio
// starts to cost) is a bomb, not a history. Images are left to their own
// size limit: a blank picture packs as tight as any bomb.
inline constexpr std::uint64_t kMaxPackingRatio = 100;
inline constexpr std::uint64_t kPackingRatioFrom = std::uint64_t{1} << 20;

// The memory one conversation file may take: kMaxExportJsonBytes, or less
// under QUORVEL_FILE_BUDGET.
std::uint64_t export_json_budget();

class ExportFiles {
 public:
  struct Member {
    std::string name;          // path inside the export, "/" between folders
    std::uint64_t size = 0;    // bytes once unpacked, as the export states
    std::uint64_t packed = 0;  // bytes in the zip (size for a folder)
  };

  // A file a message points to: its name for people, and the attachment
  // when its first bytes are an image.
  struct Found {
    std::string name;
    std::optional<ImageAttachment> image;
  };

  // The zip at the path; no value with the reason in `error` when libzip
  // cannot read it as one.
  static std::unique_ptr<ExportFiles> open_zip(const std::filesystem::path& path, std::string& error);
  // The regular files below the folder, up to four levels deep; links are
  // not followed.
  static std::unique_ptr<ExportFiles> open_folder(const std::filesystem::path& path);

  ~ExportFiles();
  ExportFiles(const ExportFiles&) = delete;
  ExportFiles& operator=(const ExportFiles&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool is_zip() const { return archive_ != nullptr; }
  const std::vector<Member>& members() const { return members_; }

  // The member's bytes, whole, into out. False with the reason in `error`
  // when it holds more than `limit` bytes (stated or found), packs tighter
  // than any honest zip, fails its checksum or cannot be read.
  bool read(size_t index, std::uint64_t limit, std::string& out, std::string& error) const;

  // Up to the first n bytes of a member; empty when it cannot be read.
  std::string head(size_t index, size_t n) const;

  // The file a service's id names: ChatGPT's "file-…" and "file_…" ids
  // (older "file-<id>-<name>.<ext>" and 2026 "file_<id>.dat" names) and
  // Grok's asset folders ("…/<asset id>/content"). `name` is what to call
  // it when the export gives no better name. No value when the export does
  // not hold it.
  std::optional<Found> find(std::string_view file_id, std::string_view name = {});

  // Original names of "<file id>.dat" members, from the export's own list.
  void add_original_name(std::string_view member_name, std::string_view original);

  // The readable file behind an attachment made by find(): the file itself
  // in a folder; for a zip, the member copied out into the scratch folder on
  // first use. No value for other attachments or when the copy fails.
  std::optional<std::filesystem::path> locate(const ImageAttachment& image);

 private:
  ExportFiles() = default;
  void index_members();

  std::filesystem::path path_;
  zip* archive_ = nullptr;
  std::vector<Member> members_;
  std::map<std::string, size_t, std::less<>> by_id_;             // member name (or asset id) -> index
  std::unordered_map<std::string, std::string> original_names_;  // member name -> original name
  std::unordered_map<std::string, size_t> by_source_path_;
  std::map<size_t, std::filesystem::path> copied_;
};

// Reads an open file to its end into out, refusing it once it holds more
// than limit bytes; error names the reason.
bool read_bounded(int fd, std::uint64_t limit, std::string& out, std::string& error);

}  // namespace quorvel::sources
