#include "provenance/text_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "model/text.h"
#include "platform/os.h"
#include "platform/staged_file.h"

namespace quorvel::provenance {

namespace {

[[noreturn]] void fail(int err, const std::filesystem::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

}  // namespace

namespace {

std::string file_bytes(std::string_view text) {
  return platform::to_platform_newlines(visible_controls(text), platform::current_os());
}

}  // namespace

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  const std::string data = file_bytes(text);
  platform::StagedFile file;
  if (int err = file.open(path)) fail(err, path);
  if (int err = file.write(data)) fail(err, path);
  if (int err = file.commit()) fail(err, path);
}

void write_text_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  constexpr size_t kPiece = size_t{1} << 20;
  platform::StagedFile file;
  if (int err = file.open(path)) fail(err, path);
  std::string text, data;
  auto flush = [&] {
    data = file_bytes(text);
    text.clear();
    if (int err = file.write(data)) fail(err, path);
  };
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
    if (text.size() >= kPiece) flush();
  }
  flush();
  if (int err = file.commit()) fail(err, path);
}

std::filesystem::path write_new_text_file(const std::vector<std::filesystem::path>& names, std::string_view text) {
  const std::string data = file_bytes(text);
  for (const auto& path : names) {
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) continue;
    platform::StagedFile file;
    if (int err = file.open(path)) fail(err, path);
    if (int err = file.write(data)) fail(err, path);
    int err = file.commit_new();
    if (err == 0) return path;
    // Taken between the look and the rename: by another export.
    if (err != EEXIST) fail(err, path);
  }
  fail(EEXIST, names.empty() ? std::filesystem::path() : names.back());
}

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t len = char_count(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

}  // namespace quorvel::provenance
