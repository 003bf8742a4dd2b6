#include "provenance/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "model/text.h"
#include "platform/os.h"

namespace quorvel::provenance {

namespace {

[[noreturn]] void fail(int err, const std::filesystem::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

}  // namespace

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::string data = platform::to_platform_newlines(text, platform::current_os());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno, path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      fail(err, path);
    }
    done += static_cast<size_t>(n);
  }
  // A failing close can be the first report of a full disk.
  if (::close(fd) != 0 && errno != EINTR) fail(errno, path);
}

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t len = char_count(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

}  // namespace quorvel::provenance
