/*
 * Provides staged, buffered file output and path suffix helpers. flush converts buf_ in two
 * optional steps (control characters made visible for Readable files, then \n expanded to \r\n on
 * Windows unless Binary) before handing the bytes to the StagedFile. commit flushes first, then
 * moves the file into place. A process-wide flag set by stop_writing is checked at open, on each
 * non-empty flush and at commit.
 */
#include "writers/output_file.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "model/text.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

WriteError::WriteError(int err, const fs::path& path)
    : std::runtime_error(fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path.string())), err_(err) {}

std::string_view name_suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot (".bashrc") or trailing dot ("x.") gives no suffix; "a.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

namespace {

std::string stem_of(const fs::path& p) {
  std::string name = p.filename().string();
  name.resize(name.size() - name_suffix(name).size());
  return name;
}

}  // namespace

fs::path with_suffix(const fs::path& base, std::string_view ext) {
  std::string name = stem_of(base);
  name.append(ext);
  return base.parent_path() / name;
}

fs::path without_suffix(const fs::path& base) { return base.parent_path() / stem_of(base); }

void make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports "File exists" when a file stands in the way;
  // name the path that blocks, as the user has to move it.
  if (ec) throw WriteError(ec.value(), dir);
  // A link planted where the folder belongs would lead the files elsewhere.
  if (fs::is_symlink(fs::symlink_status(dir, ec))) throw WriteError(ELOOP, dir);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {

std::atomic<bool> g_stopped{false};

void throw_if_stopped(const fs::path& path) {
  if (g_stopped.load(std::memory_order_relaxed)) throw WriteError(ECANCELED, path);
}

}  // namespace

void stop_writing() noexcept { g_stopped = true; }

OutputFile::OutputFile(fs::path path, Lines lines, platform::Os os)
    : path_(std::move(path)),
      readable_(lines == Lines::Readable),
      crlf_(lines != Lines::Binary && os == platform::Os::Windows) {
  throw_if_stopped(path_);
  if (int err = file_.open(path_)) throw WriteError(err, path_);
  // Leaves a quarter of headroom above the threshold, because writers append a whole record before
  // flush_if_full checks the size.
  buf_.reserve(kFlushAt + kFlushAt / 4);
}

void OutputFile::flush() {
  if (buf_.empty()) return;
  throw_if_stopped(path_);
  std::string_view data = buf_;
  if (readable_) {
    visible_.clear();
    append_visible_controls(visible_, data);
    data = visible_;
  }
  if (crlf_) {
    translated_.clear();
    // Reserves one extra byte per eight for the added carriage returns; append grows past that
    // when needed.
    translated_.reserve(data.size() + data.size() / 8);
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* stop = nl ? static_cast<const char*>(nl) : end;
      translated_.append(p, stop);
      if (!nl) break;
      translated_.append("\r\n");
      p = stop + 1;
    }
    data = translated_;
  }
  if (int err = file_.write(data)) throw WriteError(err, path_);
  // The buffer is cleared only after a successful write, so a thrown error leaves its contents in
  // place.
  buf_.clear();
}

void OutputFile::commit() {
  flush();
  throw_if_stopped(path_);
  if (int err = file_.commit()) throw WriteError(err, path_);
}

}  // namespace quorvel::writers
