/*
 * Lists the members of a data export, zip or folder, and reads them within limits. open_zip and
 * open_folder fill members_, then index_members maps each member that stands for a service file id
 * to its index in by_id_. find looks an id up there and picks a display name. When the member's
 * first bytes sniff as an image, find also records its source path in by_source_path_. locate
 * later turns such an attachment back into a readable path, copying a zip member into the scratch
 * folder once and remembering it in copied_, which the destructor unlinks.
 */
#include "sources/cloud/export_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "model/file_budget.h"
#include "model/images.h"
#include "model/text.h"
#include "security/scratch.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// open_folder stops descending at iterator depth 3, so files at depths 0 to 3, four levels, are
// listed.
constexpr int kMaxFolderDepth = 4;
// A signature needs a few bytes; WebP and HEIC the most, twelve.
constexpr size_t kSniffBytes = 64;
constexpr std::string_view kGrokAssetFolder = "prod-mc-asset-server";

// Closes the descriptor on every return path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// "a/b/c.png" gives "c.png"; a name without a slash is returned whole.
std::string_view base_name(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The service's file id a member stands for, or empty: ChatGPT names files
// by their id, Grok keeps each asset as "<id>/content" under its asset folder.
std::string_view member_id(std::string_view name) {
  const std::string_view base = base_name(name);
  // The whole base name, extension included, is the key; for example "file_x.dat" stays
  // "file_x.dat".
  if (base.starts_with("file-") || base.starts_with("file_")) return base;
  // Traced: "prod-mc-asset-server/abc/content" gives dir "prod-mc-asset-server/abc", asset "abc"
  // and above "prod-mc-asset-server", whose base name matches, so "abc" is returned.
  if (base == "content") {
    std::string_view dir = name.substr(0, name.size() - base.size());
    if (dir.ends_with('/')) dir.remove_suffix(1);
    const std::string_view asset = base_name(dir);
    std::string_view above = dir.substr(0, dir.size() - asset.size());
    if (above.ends_with('/')) above.remove_suffix(1);
    if (!asset.empty() && base_name(above) == kGrokAssetFolder) return asset;
  }
  return {};
}

constexpr std::array<std::string_view, 10> kImageSuffixes{".png",  ".jpg", ".jpeg", ".gif",  ".webp",
                                                          ".heic", ".bmp", ".tiff", ".avif", ".svg"};

// Whether the member holds a picture by its name: an image's extension, or
// a file a service names by its id (what messages attach: "file_….dat",
// Grok's "content") unless it is named as JSON, which is read as a
// conversation file.
bool is_image_name(std::string_view name) {
  // Lowered so that ".PNG" matches ".png".
  const std::string low = ascii_lower(base_name(name));
  for (std::string_view suffix : kImageSuffixes) {
    if (low.ends_with(suffix)) return true;
  }
  // An id-named member is an image unless it ends in ".json": "file-ab.json" is not one.
  return !member_id(name).empty() && !low.ends_with(".json");
}

// Whether a member name stands for the id: the id itself, or the id followed
// by "-" (and the original name) or "." (and the extension).
bool names_id(std::string_view key, std::string_view id) {
  // With id "file-ab", "file-ab", "file-ab.png" and "file-ab-cat.jpg" match, but "file-abc" does
  // not, since the next character is "c".
  if (!key.starts_with(id)) return false;
  if (key.size() == id.size()) return true;
  const char next = key[id.size()];
  return next == '-' || next == '.';
}

}  // namespace

// Appends to whatever out already holds and counts it against limit. Each chunk is checked before
// it is appended, so out never passes limit. EINTR is retried, and the MiB figure in the message
// is rounded down.
bool read_bounded(int fd, std::uint64_t limit, std::string& out, std::string& error) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::generic_category().message(errno);
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > limit) {
      error = fmt::format("Larger than {} MiB", limit >> 20);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

std::unique_ptr<ExportFiles> ExportFiles::open_zip(const fs::path& path, std::string& error) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    error = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  std::unique_ptr<ExportFiles> files(new ExportFiles());
  files->path_ = path;
  files->archive_ = archive;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // Stops listing at kMaxExportMembers entries, even when the archive holds more.
  for (zip_int64_t i = 0; i < count && files->members_.size() < kMaxExportMembers; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
    std::string name = st.name;
    if (name.empty() || name.ends_with('/')) continue;
    // Indices of the archive and of the list stay equal: skipped entries
    // keep a nameless place.
    files->members_.resize(static_cast<size_t>(i));
    // Sizes libzip does not state are stored as 0; a packed size of 0 skips the ratio check in
    // read().
    files->members_.push_back(Member{std::move(name), (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
                                     (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0});
  }
  files->index_members();
  return files;
}

std::unique_ptr<ExportFiles> ExportFiles::open_folder(const fs::path& path) {
  std::unique_ptr<ExportFiles> files(new ExportFiles());
  files->path_ = path;
  std::error_code ec;
  // Unreadable folders are skipped; any other error ends the walk.
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (files->members_.size() >= kMaxExportMembers) break;
    if (it.depth() >= kMaxFolderDepth - 1) it.disable_recursion_pending();
    std::error_code sec;
    // is_regular_file follows links, so the is_symlink check is what leaves out links to files.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    const auto size = it->file_size(sec);
    if (sec) continue;
    // packed equals size, so the packing ratio check never refuses a folder member.
    files->members_.push_back(Member{it->path().lexically_relative(path).generic_string(), size, size});
  }
  files->index_members();
  return files;
}

ExportFiles::~ExportFiles() {
  // zip_discard closes the archive without writing anything back.
  if (archive_ != nullptr) zip_discard(archive_);
  for (const auto& [index, copy] : copied_) security::secure_unlink(copy);
}

void ExportFiles::index_members() {
  for (size_t i = 0; i < members_.size(); ++i) {
    const std::string_view id = member_id(members_[i].name);
    // emplace keeps the first member for an id when several share it.
    if (!id.empty()) by_id_.emplace(std::string(id), i);
  }
}

void ExportFiles::add_original_name(std::string_view member_name, std::string_view original) {
  // Keyed by base name, the same key find() looks up.
  original_names_.emplace(std::string(base_name(member_name)), std::string(original));
}

std::uint64_t export_json_budget() { return std::min(kMaxExportJsonBytes, file_budget()); }

bool ExportFiles::read(size_t index, std::uint64_t limit, std::string& out, std::string& error) const {
  out.clear();
  if (index >= members_.size() || members_[index].name.empty()) {
    error = "No such member";
    return false;
  }
  const Member& m = members_[index];
  // The stated size is checked first, before anything is opened.
  if (m.size > limit) {
    error = fmt::format("larger than the {} a file may take ({})", budget_text(limit), file_size_text(m.size));
    return false;
  }
  if (archive_ == nullptr) {
    // O_NOFOLLOW refuses a link in the last component, and O_NONBLOCK keeps the open from waiting
    // on a FIFO. fstat then requires a regular file.
    Fd in{::open((path_ / m.name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = in.fd < 0 ? std::generic_category().message(errno) : "Not a regular file";
      return false;
    }
    // Reserves no more than limit, whatever the file claims.
    out.reserve(static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
    return read_bounded(in.fd, limit, out, error);
  }
  // A member stating 200 MiB packed into 1 MiB packs 200:1 and is refused. Members of 1 MiB or
  // less, and image-named members, are not checked.
  if (m.packed > 0 && m.size > kPackingRatioFrom && m.size / m.packed > kMaxPackingRatio && !is_image_name(m.name)) {
    error = fmt::format("packed {}:1, tighter than the {}:1 an export's files pack ({} from {})", m.size / m.packed,
                        kMaxPackingRatio, file_size_text(m.size), file_size_text(m.packed));
    return false;
  }
  // Open by archive index, which equals the list index thanks to the placeholder slots in
  // open_zip.
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) {
    error = zip_strerror(archive_);
    return false;
  }
  out.reserve(static_cast<size_t>(m.size));
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      error = zip_file_strerror(file);
      ok = false;
      break;
    }
    if (n == 0) break;
    // The stated size is what a zip bomb lies about; the bytes are counted.
    if (out.size() + static_cast<size_t>(n) > limit || out.size() + static_cast<size_t>(n) > m.size) {
      error = out.size() + static_cast<size_t>(n) > limit
                  ? fmt::format("larger than the {} a file may take", budget_text(limit))
                  : "Holds more than its stated size";
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(file);
  // On failure out is left empty, never partly filled.
  if (!ok) out.clear();
  return ok;
}

// A single read: it may return fewer than n bytes even when the member is longer.
std::string ExportFiles::head(size_t index, size_t n) const {
  std::string bytes;
  if (index >= members_.size() || members_[index].name.empty()) return bytes;
  if (archive_ == nullptr) {
    Fd in{::open((path_ / members_[index].name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) return bytes;
    bytes.resize(n);
    const ssize_t got = ::read(in.fd, bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
  }
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return bytes;
  bytes.resize(n);
  const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  zip_fclose(file);
  return bytes;
}

std::optional<ExportFiles::Found> ExportFiles::find(std::string_view file_id, std::string_view name) {
  if (file_id.empty()) return std::nullopt;
  std::optional<size_t> index;
  // by_id_ is sorted, so every key starting with the id follows lower_bound contiguously. The
  // first key that names_id accepts wins.
  for (auto it = by_id_.lower_bound(file_id); it != by_id_.end() && it->first.starts_with(file_id); ++it) {
    if (names_id(it->first, file_id)) {
      index = it->second;
      break;
    }
  }
  if (!index) return std::nullopt;
  const Member& m = members_[*index];
  Found found;
  const std::string_view base = base_name(m.name);
  // Name precedence: the export's own list, then the caller's name, then the text after "<id>-",
  // then the base name.
  auto original = original_names_.find(std::string(base));
  if (original != original_names_.end()) {
    found.name = original->second;
  } else if (!name.empty()) {
    found.name = std::string(name);
  } else if (base.size() > file_id.size() + 1 && base[file_id.size()] == '-') {
    // Older exports name a file "<id>-<original name>".
    found.name = std::string(base.substr(file_id.size() + 1));
  } else {
    found.name = std::string(base);
  }
  // Only members within the image size limit are sniffed; larger ones are returned as plain files.
  if (m.size <= kMaxExportImageBytes) {
    if (auto mime = sniff_image_mime(head(*index, kSniffBytes))) {
      ImageAttachment image;
      image.mime = std::string(*mime);
      image.source_path = (path_ / m.name).string();
      image.alt = found.name;
      // Recorded so that locate() can map this attachment back to the member.
      by_source_path_.emplace(*image.source_path, *index);
      found.image = std::move(image);
    }
  }
  return found;
}

std::optional<fs::path> ExportFiles::locate(const ImageAttachment& image) {
  // Attachments not made by this object's find() give no value.
  if (!image.source_path) return std::nullopt;
  auto it = by_source_path_.find(*image.source_path);
  if (it == by_source_path_.end()) return std::nullopt;
  const size_t index = it->second;
  if (archive_ == nullptr) return path_ / members_[index].name;
  // Each zip member is copied out at most once per object.
  if (auto done = copied_.find(index); done != copied_.end()) return done->second;

  std::string bytes, error;
  if (!read(index, kMaxExportImageBytes, bytes, error)) return std::nullopt;
  try {
    // Named by its place in the zip: the member's own name chooses nothing.
    const fs::path dir = security::scratch_dir() / "export-images";
    fs::create_directories(dir);
    fs::path copy = dir / fmt::format("{}", index);
    // O_EXCL and O_NOFOLLOW make the open fail on any existing file or link there, giving no
    // value.
    Fd out{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return std::nullopt;
    // Recorded before writing, so the destructor unlinks even a copy whose write failed partway.
    copied_.emplace(index, copy);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    return copy;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::sources
