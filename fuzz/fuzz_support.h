// Helpers shared by the fuzz targets: a private folder for the files that
// path-based readers need, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::fuzz {

// A folder of this process under QUORVEL_FUZZ_DIR, else under the system's
// temporary directory (RAM-backed /dev/shm when there is one), made on first
// use. libFuzzer may end the process without the exit hooks, so the script
// that runs the targets names a parent of its own and removes it.
inline const std::filesystem::path& work_dir() {
  // Never destroyed: the exit hook below runs after the destructors of
  // statics made later, and this one is made after the hook is registered.
  static const std::filesystem::path* dir = [] {
    std::error_code ec;
    const char* named = std::getenv("QUORVEL_FUZZ_DIR");
    std::filesystem::path parent = named != nullptr && *named != '\0' ? std::filesystem::path(named)
                                   : std::filesystem::is_directory("/dev/shm", ec)
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
    std::string tmpl = (parent / "quorvel-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(work_dir(), ignored);
    });
    return new std::filesystem::path(tmpl);
  }();
  return *dir;
}

// Writes the bytes to the file (below work_dir(), parents made) and returns
// its path.
inline std::filesystem::path put_file(const std::filesystem::path& rel, std::string_view bytes) {
  std::filesystem::path path = work_dir() / rel;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

inline std::string_view as_text(const std::uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorvel::fuzz
