#include "provenance/text_file.h"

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

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::string data = platform::to_platform_newlines(visible_controls(text), platform::current_os());
  platform::StagedFile file;
  if (int err = file.open(path)) fail(err, path);
  if (int err = file.write(data)) fail(err, path);
  if (int err = file.commit()) fail(err, path);
}

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t len = char_count(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

}  // namespace quorvel::provenance
