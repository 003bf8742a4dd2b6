#include "writers/common.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "model/images.h"
#include "model/svg.h"
#include "model/text.h"
#include "platform/exit_hooks.h"
#include "platform/os.h"
#include "platform/staged_file.h"
#include "redact/secrets.h"
#include "writers/output_file.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

namespace {

struct MimeExt {
  std::string_view mime;
  std::string_view ext;
};
constexpr MimeExt kMimeExt[] = {
    {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/jpg", "jpg"},
    {"image/gif", "gif"},   {"image/webp", "webp"}, {"image/bmp", "bmp"},
    {"image/tiff", "tiff"}, {"image/heic", "heic"}, {"image/svg+xml", "svg"},
};

// Drawings can carry scripts; they are kept only as what safe_svg leaves.
constexpr std::string_view kSvgExt = "svg";

std::string_view extension_for(std::string_view mime) {
  const std::string lower = ascii_lower(mime);
  for (const auto& row : kMimeExt) {
    if (row.mime == lower) return row.ext;
  }
  return "bin";
}

// Index of each Base64 alphabet character, kNotBase64 for the rest.
constexpr unsigned char kNotBase64 = 0xFF;
constexpr std::array<unsigned char, 128> base64_table() {
  std::array<unsigned char, 128> t{};
  for (auto& v : t) v = kNotBase64;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return t;
}
constexpr auto kBase64 = base64_table();

std::string sha1_prefix(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 6 && i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0xF];
  }
  return hex;
}

// Hex digits of the tag that ends a cut safe name.
constexpr size_t kCutTagDigits = 8;
// Room for the session id in a screenshot's name, so that the indices, the
// hash or the source file's stem, and the extension fit beside it.
constexpr size_t kImageIdBytes = 128;
// A source file's suffix longer than this leaves too little room for the
// rest of the name; the MIME type's extension stands in for it.
constexpr size_t kMaxKeptSuffixBytes = 32;

std::string name_prefix(std::string_view session_id, size_t turn_index, size_t image_index) {
  return fmt::format("{}_{:03}_{:02}_", safe_filename(session_id, 80, kImageIdBytes), turn_index, image_index);
}

bool fits(std::string_view s, size_t max_chars, size_t max_bytes) {
  return s.size() <= max_bytes && char_count(s) <= max_chars;
}

// The longest beginning of s with at most max_chars characters and
// max_bytes bytes, ending between characters.
std::string_view prefix_within(std::string_view s, size_t max_chars, size_t max_bytes) {
  std::string_view p = first_chars(s, max_chars);
  size_t end = std::min(p.size(), max_bytes);
  // A byte that continues a sequence is no place to cut.
  while (end > 0 && end < p.size() && (static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) --end;
  return p.substr(0, end);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  OutputFile out(path, OutputFile::Lines::Binary);
  out.write(bytes);
  out.commit();
}

// Source files larger than this are not copied: screenshots and photos are
// far smaller, and a path in a chat must not pull a disk image into the export.
constexpr std::uint64_t kMaxSourceImageBytes = std::uint64_t{64} << 20;

bool usable_source(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxSourceImageBytes;
}

// Entries of file systems that show the running system (the process's
// environment, kernel state) are no chat's attachments.
bool on_system_view(int fd) {
#ifdef __linux__
  constexpr unsigned long kSystemViews[] = {
      PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC, SECURITYFS_MAGIC, TRACEFS_MAGIC,
      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,  EFIVARFS_MAGIC,
  };
  struct statfs fsinfo {};
  if (::fstatfs(fd, &fsinfo) != 0) return true;
  for (unsigned long magic : kSystemViews) {
    if (static_cast<unsigned long>(fsinfo.f_type) == magic) return true;
  }
#else
  (void)fd;
#endif
  return false;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads until the buffer holds `want` bytes or the file ends; false on a
// read error.
bool read_up_to(int fd, std::string& buf, size_t want) {
  size_t have = buf.size();
  buf.resize(want);
  while (have < want) {
    ssize_t n = ::read(fd, buf.data() + have, want - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  buf.resize(have);
  return true;
}

// Copies the bytes (not times or permissions) of a regular file within the
// size limit whose first bytes are the image format `ext` names. False, with
// nothing left at the target, for anything else and on any failure.
bool copy_source_image(const fs::path& from, std::string_view ext, const fs::path& to, std::string* why) {
  struct stat st {};
  // Judged before opening: opening a device or a pipe can block or act.
  if (::stat(from.c_str(), &st) != 0 || !usable_source(st)) return false;
  Fd in{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  // And again for what was opened, which may not be what was looked at.
  if (::fstat(in.fd, &st) != 0 || !usable_source(st) || on_system_view(in.fd)) return false;
  std::string chunk;
  if (!read_up_to(in.fd, chunk, kImageHeadBytes) || !image_bytes_match(ext, chunk)) return false;
  if (ext == kSvgExt) {
    // A drawing is kept as its safe part only, so the whole of it is read.
    const size_t want = std::max(chunk.size(), static_cast<size_t>(st.st_size)) + 1;
    if (!read_up_to(in.fd, chunk, want) || chunk.size() > kMaxSourceImageBytes) return false;
    std::string refused;
    std::optional<std::string> safe = safe_svg(chunk, refused);
    if (!safe) {
      if (why) *why = std::move(refused);
      return false;
    }
    platform::StagedFile svg;
    return svg.open(to) == 0 && svg.write(*safe) == 0 && svg.commit() == 0;
  }
  platform::StagedFile out;
  if (out.open(to) != 0) return false;
  std::uint64_t total = 0;
  for (;;) {
    total += chunk.size();
    // A file that grows past the limit while it is read is not taken either.
    if (total > kMaxSourceImageBytes || out.write(chunk) != 0) return false;
    if (chunk.size() < kImageHeadBytes) break;
    chunk.clear();
    if (!read_up_to(in.fd, chunk, kImageHeadBytes)) return false;
    if (chunk.empty()) break;
  }
  return out.commit() == 0;
}

// The format a source file claims: its suffix, or for a name without one,
// the attachment's MIME type.
std::string claimed_format(std::string_view suffix, std::string_view mime) {
  if (suffix.empty()) return std::string(extension_for(mime));
  return ascii_lower(suffix.substr(1));
}

// Puts a saved image at `to`: a second name for the same file where the file
// system allows it, else a copy. A file of that name from an earlier run
// gives way, as saving the image anew would replace it; the same file placed
// there by a format written beside this one stays.
void place_file(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return;
  if (errno == EEXIST) {
    struct stat a {
    }, b{};
    if (::stat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return;
  }
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  std::string bytes;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !read_up_to(in.fd, bytes, static_cast<size_t>(st.st_size)))
    throw WriteError(errno, from);
  write_bytes(to, bytes);
}

}  // namespace

std::string safe_filename(std::string_view text, size_t max_len, size_t max_bytes) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (size_t i = 0; i < text.size();) {
    // Bytes that are not UTF-8 are replaced like any other character.
    const Utf8Char c = decode_utf8(text, i);
    if (c.cp == '-' || (c.valid() && is_word_char(c.cp))) {
      out.append(text.substr(i, c.len));
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
    i += c.len;
  }
  size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "session";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (fits(out, max_len, max_bytes)) return out;
  // Cut names of different texts could meet; the tag keeps them apart, and
  // it is counted in both limits so that the caller's suffix still fits.
  const std::string tag = fmt::format("-{}", sha1_prefix(text).substr(0, kCutTagDigits));
  out.resize(prefix_within(out, max_len > tag.size() ? max_len - tag.size() : 0,
                           max_bytes > tag.size() ? max_bytes - tag.size() : 0)
                 .size());
  return out + tag;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.resize(text.size() / 4 * 3 + 3);
  size_t len = 0;
  auto put = [&](std::uint32_t byte) { out[len++] = static_cast<char>(byte & 0xFF); };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::uint32_t acc = 0;
  int group = 0;
  int pads = 0;
  for (size_t i = 0; i < n; ++i) {
    // Whole groups of four alphabet characters, nearly all of the data, in one step.
    if (group == 0) {
      while (i + 4 <= n && (p[i] | p[i + 1] | p[i + 2] | p[i + 3]) < 0x80) {
        const unsigned a = kBase64[p[i]], b = kBase64[p[i + 1]], c = kBase64[p[i + 2]], d = kBase64[p[i + 3]];
        // An index is below 64; kNotBase64 sets the bits above.
        if ((a | b | c | d) > 63) break;
        const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        put(v >> 16);
        put(v >> 8);
        put(v);
        i += 4;
      }
      if (i >= n) break;
    }
    auto c = p[i];
    if (c >= 0x80) return std::nullopt;
    if (c == '=') {
      if (group >= 2 && group + ++pads >= 4) {
        if (group == 2) {
          put(acc >> 4);
        } else {
          put(acc >> 10);
          put(acc >> 2);
        }
        out.resize(len);
        return out;
      }
      continue;
    }
    const unsigned v = kBase64[c];
    if (v == kNotBase64) continue;
    pads = 0;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++group == 4) {
      put(acc >> 16);
      put(acc >> 8);
      put(acc);
      acc = 0;
      group = 0;
    }
  }
  if (group != 0) return std::nullopt;
  out.resize(len);
  return out;
}

namespace detail {

std::optional<std::string> materialize_image(const ImageAttachment& image, const fs::path& dest,
                                             std::string_view session_id, size_t turn_index, size_t image_index,
                                             const ImageLocator& locate, std::string* why) {
  make_dirs(dest);
  std::string_view ext = extension_for(image.mime);
  if (locate && image.source_path && !has_control_chars(*image.source_path)) {
    if (std::optional<fs::path> located = locate(image)) {
      // The source path only names the image; the suffix comes from its type.
      const fs::path named(*image.source_path);
      const std::string stem = named.stem().string();
      const std::string tail = fmt::format(".{}", ext);
      std::string name = name_prefix(session_id, turn_index, image_index);
      name += safe_filename(stem, 80, kMaxNameBytes - name.size() - tail.size());
      name += tail;
      if (!copy_source_image(*located, ext, dest / name, why)) return std::nullopt;
      return name;
    }
  }
  if (image.data_b64 && !image.data_b64->empty()) {
    auto bytes = decode_base64(*image.data_b64);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string name =
        fmt::format("{}{}.{}", name_prefix(session_id, turn_index, image_index), sha1_prefix(*bytes), ext);
    if (ext == kSvgExt) {
      std::string refused;
      std::optional<std::string> safe = safe_svg(*bytes, refused);
      if (!safe) {
        if (why) *why = std::move(refused);
        return std::nullopt;
      }
      bytes = std::move(safe);
    }
    write_bytes(dest / name, *bytes);
    return name;
  }
  if (image.source_path && !image.source_path->empty()) {
    // A control character has no place in a real path, and a NUL would cut
    // it short: "~/.ssh/id_rsa\0.png" names the private key.
    if (has_control_chars(*image.source_path)) return std::nullopt;
    fs::path src = platform::expand_user(*image.source_path);
    std::string base = src.filename().string();
    std::string_view suffix = name_suffix(base);
    std::string stem = base.substr(0, base.size() - suffix.size());
    std::string tail =
        suffix.empty() || suffix.size() > kMaxKeptSuffixBytes ? fmt::format(".{}", ext) : std::string(suffix);
    std::string name = name_prefix(session_id, turn_index, image_index);
    name += safe_filename(stem, 80, kMaxNameBytes - name.size() - tail.size());
    name += tail;
    if (!copy_source_image(src, claimed_format(tail, image.mime), dest / name, why)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace detail

ImageMap materialize_session_images(const Session& session, const fs::path& screenshots, const ImageLocator& locate,
                                    std::optional<std::string_view> named_as, ImageRefusals* refused) {
  const std::string_view id = named_as.value_or(session.session_id);
  ImageMap map;
  for (size_t t = 0; t < session.turns.size(); ++t) {
    const Turn& turn = session.turns[t];
    SavedImages saved;
    for (size_t i = 0; i < turn.images.size(); ++i) {
      std::string why;
      if (auto name = detail::materialize_image(turn.images[i], screenshots, id, t, i, locate, &why)) {
        saved.push_back(SavedImage{&turn.images[i], std::move(*name)});
      } else if (refused && !why.empty()) {
        refused->emplace(&turn.images[i], std::move(why));
      }
    }
    if (!saved.empty()) map.emplace(t, std::move(saved));
  }
  return map;
}

namespace {

// The hidden folder's name: the prefix, then mkdtemp's six characters.
constexpr std::string_view kImagesPrefix = ".quorvel-images-";
constexpr size_t kImagesRandom = 6;

bool is_images_name(std::string_view name) {
  return name.size() == kImagesPrefix.size() + kImagesRandom && name.starts_with(kImagesPrefix);
}

bool same_file(const fs::path& path, int fd) {
  struct stat by_fd {
  }, by_path{};
  return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

// The folders below the output folder, down to `depth` levels, links not
// followed: where formats write their files.
void sweep_staged_below(const fs::path& dir, int depth) {
  platform::sweep_staged_leftovers(dir);
  if (depth == 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) sweep_staged_below(it->path(), depth - 1);
  }
}

}  // namespace

struct ImageStore::Folder {
  std::mutex mutex;
  fs::path path;
  int lock_fd = -1;
  bool removed = false;

  void remove() noexcept {
    std::lock_guard lock(mutex);
    if (removed) return;
    removed = true;
    std::error_code ec;
    fs::remove_all(path, ec);
    // The lock goes after the folder, so that no sweep takes it meanwhile.
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
  }
};

ImageStore::ImageStore(const Sessions& sessions, const fs::path& out_dir, const ImageLocator& locate,
                       const std::function<void()>& session_done)
    : sessions_(sessions), folder_(std::make_shared<Folder>()) {
  make_dirs(out_dir);
  for (int attempt = 0;; ++attempt) {
    std::string pattern = (out_dir / (std::string(kImagesPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw WriteError(errno, out_dir);
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Another export's sweep may take the new folder before it is locked;
    // then another name is tried. On a file system without locks the folder
    // goes on unlocked: sweeps cannot lock it either, so they leave it alone.
    const bool taken = fd < 0 || (::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno == EWOULDBLOCK : !same_file(pattern, fd));
    if (!taken) {
      folder_->path = pattern;
      folder_->lock_fd = fd;
      break;
    }
    if (fd >= 0) ::close(fd);
    if (attempt >= 100) throw WriteError(EAGAIN, out_dir);
  }
  // An interrupted run leaves no hidden folder behind.
  platform::add_exit_hook([folder = folder_] { folder->remove(); });
  try {
    maps_.reserve(sessions.size());
    for (const Session& s : sessions) {
      ImageRefusals refused;
      maps_.push_back(materialize_session_images(s, folder_->path, locate, {}, &refused));
      note_unsaved(s, maps_.back(), refused);
      if (session_done) session_done();
    }
  } catch (...) {
    folder_->remove();
    throw;
  }
}

ImageStore::~ImageStore() { folder_->remove(); }

void ImageStore::note_unsaved(const Session& session, const ImageMap& saved, const ImageRefusals& refused) {
  for (size_t t = 0; t < session.turns.size(); ++t) {
    const Turn& turn = session.turns[t];
    if (turn.images.empty()) continue;
    auto found = saved.find(t);
    for (const ImageAttachment& image : turn.images) {
      const bool kept = found != saved.end() && std::any_of(found->second.begin(), found->second.end(),
                                                            [&](const SavedImage& s) { return s.image == &image; });
      if (kept) continue;
      std::string line = fmt::format("{} {} turn {}: {}", session.source, session.session_id, t + 1,
                                     image.source_path ? *image.source_path : "inline " + image.mime + " data");
      if (auto why = refused.find(&image); why != refused.end()) line.append(" (").append(why->second).append(")");
      unsaved_.push_back(std::move(line));
    }
  }
}

const ImageMap* ImageStore::of(const Session& session) const {
  if (sessions_.empty() || &session < sessions_.data() || &session >= sessions_.data() + sessions_.size()) {
    return nullptr;
  }
  return &maps_[static_cast<size_t>(&session - sessions_.data())];
}

ImageMap ImageStore::place(const Session& session, const fs::path& screenshots) const {
  const ImageMap* saved = of(session);
  if (saved == nullptr || saved->empty()) return {};
  make_dirs(screenshots);
  for (const auto& [turn, images] : *saved) {
    for (const SavedImage& image : images) place_file(folder_->path / image.file, screenshots / image.file);
  }
  return *saved;
}

void sweep_killed_leftovers(const fs::path& out_dir) noexcept {
  try {
    std::error_code ec;
    for (fs::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path dir = it->path();
      if (!is_images_name(dir.filename().native())) continue;
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      // Only this user's folders whose run is gone: a run still going holds
      // the lock, and a file system without locks refuses here too.
      if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          same_file(dir, fd)) {
        std::error_code rm_ec;
        fs::remove_all(dir, rm_ec);
      }
      ::close(fd);
    }
    sweep_staged_below(out_dir, 2);
  } catch (...) {
    // Cleanup never reports.
  }
}

ImageMap session_images(const Session& session, const fs::path& screenshots, const WriteOptions& options) {
  // The run's store names its files after the id as read: a masked format
  // whose session id holds a secret saves its own copies under the masked id.
  std::string scratch;
  const std::string_view id = shown(session.session_id, options, scratch);
  const bool id_as_read = id.data() == session.session_id.data();
  if (id_as_read && options.images != nullptr && options.images->of(session) != nullptr) {
    return options.images->place(session, screenshots);
  }
  return materialize_session_images(session, screenshots, options.locate_image, id);
}

namespace {

// Alt text as Markdown reads it back as text: a bracket could end the image
// and start a link of the chat's making, a backtick or angle bracket open a
// code span or raw HTML that runs past it, a line break end the paragraph.
std::string markdown_alt(std::string_view alt) {
  std::string out;
  out.reserve(alt.size());
  for (char c : alt) {
    switch (c) {
      case '\\':
      case '[':
      case ']':
      case '`':
      case '<':
      case '>':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\n':
      case '\r':
        out.push_back(' ');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> image_refs_for_turn(const SavedImages& saved, std::string_view prefix,
                                             const WriteOptions& options) {
  std::vector<std::string> refs;
  refs.reserve(saved.size());
  std::string scratch;
  for (const auto& s : saved) {
    std::string_view alt =
        s.image->alt && !s.image->alt->empty() ? shown(*s.image->alt, options, scratch) : "screenshot";
    refs.push_back(fmt::format("![{}]({}/{})", markdown_alt(alt), prefix, s.file));
  }
  return refs;
}

std::string_view shown(const std::string& text, const WriteOptions& options, std::string& scratch) {
  if (options.secrets == nullptr) return text;
  const auto found = options.secrets->of(text);
  if (found.empty()) return text;
  scratch = redact::redacted(text, found);
  return scratch;
}

Value shown_value(const std::string& text, const WriteOptions& options) {
  if (options.secrets != nullptr) {
    if (const auto found = options.secrets->of(text); !found.empty())
      return Value::owning(redact::redacted(text, found));
  }
  return Value::of_text(text);
}

Value shown_value(const std::optional<std::string>& text, const WriteOptions& options) {
  return text ? shown_value(*text, options) : Value::null();
}

// The keys and their order are fixed: scripts and loaders read JSON Lines by
// them, and earlier exports hold the same.
void write_turn_line_keys(JsonWriter& w, const Session& session, const Turn& turn, const WriteOptions& options) {
  std::string scratch;
  w.key("session_id");
  w.text(shown(session.session_id, options, scratch));
  w.key("source");
  w.text(session.source);
  w.key("editor");
  w.text(session.editor);
  w.key("workspace");
  if (session.workspace) {
    w.text(shown(*session.workspace, options, scratch));
  } else {
    w.null();
  }
  w.key("role");
  w.text(turn.role);
  w.key("content");
  w.text(shown(turn.content, options, scratch));
  w.key("timestamp");
  w.opt_text(turn.timestamp);
}

// The record's keys are the model's field names, fixed for every reader of
// the JSON formats.
Value turn_dict(const Turn& turn, const SavedImages* saved, const WriteOptions& options) {
  Value obj = Value::object();
  obj.members.reserve(5);
  obj.add("role", Value::of_text(turn.role));
  obj.add("content", shown_value(turn.content, options));
  obj.add("timestamp", Value::of_opt(turn.timestamp));
  obj.add("model", Value::of_opt(turn.model));
  if (saved && !saved->empty()) {
    Value& images = obj.add("images", Value::array());
    for (const auto& s : *saved) {
      Value img = Value::object();
      img.add("file", Value::owning("screenshots/" + s.file));
      img.add("mime", Value::of_text(s.image->mime));
      img.add("alt", shown_value(s.image->alt, options));
      images.items.push_back(std::move(img));
    }
  } else if (!turn.images.empty()) {
    Value& images = obj.add("images", Value::array());
    for (const auto& image : turn.images) {
      Value img = Value::object();
      img.add("mime", Value::of_text(image.mime));
      img.add("alt", shown_value(image.alt, options));
      img.add("source_path", Value::of_opt(image.source_path));
      img.add("has_inline_data", Value::of_bool(image.data_b64 && !image.data_b64->empty()));
      images.items.push_back(std::move(img));
    }
  }
  return obj;
}

const SavedImages* saved_for(const ImageMap* images, size_t turn_index) {
  if (images == nullptr) return nullptr;
  auto it = images->find(turn_index);
  return it == images->end() ? nullptr : &it->second;
}

Value session_dict(const Session& session, const ImageMap* images, const WriteOptions& options) {
  Value obj = Value::object();
  obj.add("source", Value::of_text(session.source));
  obj.add("editor", Value::of_text(session.editor));
  obj.add("workspace", shown_value(session.workspace, options));
  obj.add("workspace_hash", Value::of_opt(session.workspace_hash));
  obj.add("session_id", shown_value(session.session_id, options));
  obj.add("title", shown_value(session.title, options));
  obj.add("created", Value::of_opt(session.created));
  Value& turns = obj.add("turns", Value::array());
  turns.items.reserve(session.turns.size());
  for (size_t t = 0; t < session.turns.size(); ++t) {
    turns.items.push_back(turn_dict(session.turns[t], saved_for(images, t), options));
  }
  return obj;
}

}  // namespace quorvel::writers
