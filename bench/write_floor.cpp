// The write half of the export benchmark's I/O floor: re-creates a tree of
// files of given sizes, so that the floor pays for every file the export
// made (its creation, its folder, its bytes) and for nothing else.
//
//   find OUT -type f -printf '%s\t%P\n' | write_floor DEST
//
// Each input line is a size and a path relative to DEST. Folders are made
// as needed; each file is opened, filled with that many bytes in large
// writes and closed. Prints the number of files and bytes written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "write_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_floor DEST < manifest (size TAB relative-path per line)\n");
    return 2;
  }
  const fs::path dest = argv[1];
  const std::vector<char> chunk(kChunk, 'x');
  std::unordered_set<std::string> made;
  std::uint64_t files = 0, bytes = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::uint64_t left = std::strtoull(line.c_str(), nullptr, 10);
    const fs::path path = dest / line.substr(tab + 1);
    const std::string folder = path.parent_path().string();
    if (made.insert(folder).second) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) fail(folder);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path.string());
    bytes += left;
    while (left > 0) {
      const std::size_t piece = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
      const ssize_t n = ::write(fd, chunk.data(), piece);
      if (n <= 0) fail(path.string());
      left -= static_cast<std::uint64_t>(n);
    }
    if (::close(fd) != 0) fail(path.string());
    ++files;
  }
  std::printf("files=%llu bytes=%llu\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes));
  return 0;
}
