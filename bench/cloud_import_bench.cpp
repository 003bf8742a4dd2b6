// A ChatGPT data export read into sessions: MB/s of conversations.json
// turned into records, next to the cost of only reading the same bytes, for
// the plain file and for a zip that holds it; and the peak memory against the
// file and the records.
//
//   cloud_import_bench [megabytes]   (default 256; 1024 for the gigabyte case)

#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sources/cloud/export_reader.h"

namespace fs = std::filesystem;
using quorvel::Session;

namespace {

// Conversations shaped like real ones: a system root, alternating prompts and
// answers with a regenerated sibling now and then, code the model ran and its
// output, hidden reasoning, float times. Written in pieces so that generating
// it does not count in peak memory.
size_t write_export(const fs::path& file, size_t target_bytes) {
  // Conversations are appended to out and flushed once it passes 1 MiB, so the string stays near
  // that size however large the target is; written counts only flushed bytes, and that is what the
  // loop tests.
  std::ofstream os(file, std::ios::binary);
  size_t written = 0;
  std::string out = "[";
  const std::string answer_body(1200, 'a');
  // The target is checked before each conversation against flushed bytes only, so the file can
  // pass target_bytes by up to one buffer of about 1 MiB.
  for (unsigned c = 0; written < target_bytes; ++c) {
    if (c > 0) out += ",";
    const std::string id = "conv-" + std::to_string(c);
    out += "{\"id\":\"" + id + "\",\"title\":\"Conversation " + std::to_string(c) +
           "\",\"create_time\":1704067200.5,\"update_time\":1704067900.25,\"default_model_slug\":\"gpt-4o\","
           "\"mapping\":{\"root\":{\"id\":\"root\",\"parent\":null,\"children\":[\"n0\"],\"message\":null}";
    // Each turn's node names the previous one as parent, starting from the root, so n0 to n19 form
    // one chain and parent ends as n19.
    std::string parent = "root";
    const int turns = 20;
    for (int t = 0; t < turns; ++t) {
      const std::string node = "n" + std::to_string(t);
      const bool user = t % 2 == 0;
      const double time = 1704067200.0 + t * 1.5;
      out += ",\"" + node + "\":{\"id\":\"" + node + "\",\"parent\":\"" + parent + "\",\"children\":[\"n" +
             std::to_string(t + 1) + "\"],\"message\":{\"id\":\"m" + node + "\",\"author\":{\"role\":\"" +
             (user ? "user" : "assistant") +
             "\",\"name\":null,\"metadata\":{}},\"create_time\":" + std::to_string(time) +
             ",\"content\":{\"content_type\":\"text\",\"parts\":[\"" +
             (user ? "How do I do thing number " + std::to_string(t) + " in C++? \\u00e9\\n"
                   : answer_body + "\\n```cpp\\nint main() {}\\n```") +
             "\"]},\"status\":\"finished_successfully\",\"end_turn\":true,\"weight\":1.0,\"metadata\":{" +
             (user ? "" : "\"model_slug\":\"gpt-4o\",\"finish_details\":{\"type\":\"stop\"}") +
             "},\"recipient\":\"all\",\"channel\":null}}";
      // With 20 turns, t % 6 == 1 holds for t = 1, 7, 13 and 19, all assistant turns, so each
      // conversation gets four extra answers with no children, hanging off the same parent as the
      // turn.
      if (!user && t % 6 == 1) {
        out += ",\"" + node + "-old\":{\"id\":\"" + node + "-old\",\"parent\":\"" + parent +
               "\",\"children\":[],\"message\":{\"author\":{\"role\":\"assistant\"},\"content\":{\"content_type\":"
               "\"text\",\"parts\":[\"" +
               answer_body + "\"]},\"metadata\":{}}}";
      }
      parent = node;
    }
    // current_node is n19, the chain's end; the -old siblings are not on the parent path from it
    // back to the root.
    out += "},\"current_node\":\"" + parent + "\"}";
    if (out.size() > (1 << 20)) {
      os << out;
      written += out.size();
      out.clear();
    }
  }
  // The closing bracket goes out with whatever is left in the buffer and is counted, so the
  // returned size equals the bytes in the file.
  out += "]";
  os << out;
  written += out.size();
  return written;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of this process so far: on a busy machine, the figure
// that wall time hides.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // User and system time are added before converting; the microsecond parts may sum past one
  // million, which the division absorbs.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is a high-water mark that never falls for the process, so each later call includes
  // every earlier peak; Linux reports it in kibibytes, hence the division to MiB.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

size_t record_bytes(const std::vector<Session>& sessions) {
  size_t n = 0;
  for (const auto& s : sessions) {
    // An estimate: struct sizes plus string lengths, without allocator overhead or spare capacity;
    // an absent title or model adds nothing.
    n += sizeof(Session) + s.session_id.size() + s.title.value_or("").size();
    for (const auto& t : s.turns) n += sizeof(t) + t.content.size() + t.role.size() + t.model.value_or("").size();
  }
  return n;
}

void make_zip(const fs::path& file, const fs::path& zip_path) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // Offset 0 and length -1 take the whole file; the entry added is index 0, which the next call
  // sets to deflate at level 1, and zip_close writes the archive.
  zip_file_add(z, "conversations.json", zip_source_file(z, file.c_str(), 0, -1), 0);
  zip_set_file_compression(z, 0, ZIP_CM_DEFLATE, 1);
  zip_close(z);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const fs::path dir = fs::temp_directory_path() / ("quorvel-cloud-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "export");
  const fs::path file = dir / "export" / "conversations.json";
  // mb << 20 turns the argument into bytes, e.g. 256 gives 268435456; an argument that does not
  // parse gives 0, and the export is then just [].
  const size_t bytes = write_export(file, mb << 20);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("conversations.json: %.0f MiB\n", mib);

  {
    const double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    // The whole file is held in one string, so the peak after this block is at least the file
    // size; that is the floor the import's peak is compared with.
    std::string all(fs::file_size(file), '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    const double s = seconds_since(t0);
    std::printf("read bytes only:       %6.2f s  %7.0f MB/s  cpu %6.2f s  (%zu bytes)\n", s, mib / s,
                cpu_seconds() - c0, all.size());
  }
  const double floor_peak = peak_mib();
  {
    const double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    quorvel::sources::ExportLoad load = quorvel::sources::read_export(file);
    const double s = seconds_since(t0);
    const double cpu = cpu_seconds() - c0;
    size_t turns = 0;
    for (const auto& session : load.read.sessions) turns += session.turns.size();
    std::printf("import (file):         %6.2f s  %7.0f MB/s  cpu %6.2f s  %zu sessions, %zu turns\n", s, mib / s, cpu,
                load.read.sessions.size(), turns);
    std::printf("records:               %7.0f MiB\n",
                static_cast<double>(record_bytes(load.read.sessions)) / (1 << 20));
    std::printf("peak memory:           %7.0f MiB  (after reading the bytes only: %.0f MiB; file %.0f MiB)\n",
                peak_mib(), floor_peak, mib);
  }
  const fs::path zip_path = dir / "export.zip";
  make_zip(file, zip_path);
  {
    auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
    zip_file_t* f = zip_fopen_index(z, 0, 0);
    // static keeps the 64 KiB buffer off the stack; zip_fread returns 0 at the end of the entry
    // and -1 on error, and either ends the loop.
    static char buf[1 << 16];
    size_t total = 0;
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
    zip_fclose(f);
    zip_discard(z);
    const double s = seconds_since(t0);
    // Throughput is the uncompressed size over the time, so it compares with the plain read above.
    std::printf("unzip bytes only:      %6.2f s  %7.0f MB/s  (%zu bytes, zip %.0f MiB)\n", s, mib / s, total,
                static_cast<double>(fs::file_size(zip_path)) / (1 << 20));
    t0 = std::chrono::steady_clock::now();
    quorvel::sources::ExportLoad load = quorvel::sources::read_export(zip_path);
    const double s2 = seconds_since(t0);
    std::printf("import (zip):          %6.2f s  %7.0f MB/s  %zu sessions\n", s2, mib / s2, load.read.sessions.size());
    // This peak cannot fall below the file import's peak, since ru_maxrss is the process's maximum
    // so far.
    std::printf("peak memory:           %7.0f MiB\n", peak_mib());
  }
  fs::remove_all(dir);
  return 0;
}
