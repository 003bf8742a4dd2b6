// Claude Code transcripts: MB/s of .jsonl parsed into a session, next to the
// cost of only reading the same bytes. Also shows the cost of a file with
// broken UTF-8 (which is cleaned into a copy before it is split) and the
// peak memory against the file size.
//
//   transcript_bench [megabytes]   (default 128)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/json.h"
#include "sources/agents/claude_code.h"

namespace fs = std::filesystem;
using quorvel::Session;
namespace json = quorvel::json;

namespace {

// A mix shaped like real transcripts: bookkeeping lines that are passed
// over, user prompts, assistant text and tool calls, tool results with
// long outputs, and now and then a pasted screenshot.
// Written in pieces so that generating it does not count in peak memory.
size_t write_transcript(const fs::path& file, size_t target_bytes, bool broken) {
  std::ofstream os(file, std::ios::binary);
  size_t written = 0;
  std::string out;
  std::string long_output;
  for (int i = 0; i < 40; ++i)
    long_output += "drwxr-xr-x 1 dev 1049089 0 Apr 13 01:08 src/module_" + std::to_string(i) + "\\n";
  const std::string image(48 * 1024, 'A');
  unsigned n = 0;
  while (written < target_bytes) {
    ++n;
    out.clear();
    const std::string ts = "\"2026-07-08T05:5" + std::to_string(n % 10) + ":32.092Z\"";
    const std::string uuid = "\"uuid\":\"" + std::to_string(n * 7919u) + "-4863-4262-a7c7-915db6a92ebe\"";
    out += "{\"type\":\"file-history-snapshot\",\"messageId\":\"m" + std::to_string(n) +
           "\",\"snapshot\":{\"trackedFileBackups\":{},\"timestamp\":" + ts + "}}\n";
    out +=
        "{\"parentUuid\":null,\"isSidechain\":false,\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":"
        "\"make me an autostart script so that every time I start my pc this runs (" +
        std::to_string(n) + ")" + (broken && n % 50 == 0 ? "\xff\xfe" : "") + "\"}," + uuid + ",\"timestamp\":" + ts +
        ",\"cwd\":\"/home/dev/repo\"}\n";
    out +=
        "{\"type\":\"assistant\",\"message\":{\"id\":\"msg_01\",\"role\":\"assistant\",\"model\":\"m\",\"content\":"
        "[{\"type\":\"thinking\",\"thinking\":\"\",\"signature\":\"EqQECokBGAIqQ" +
        std::string(200, 'x') + "\"}]},\"timestamp\":" + ts + "}\n";
    out +=
        "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":"
        "\"Done \xe2\x80\x94 created a shortcut in the Startup folder; it starts the script at every "
        "logon.\"},{\"type\":\"tool_use\",\"id\":\"toolu_019DL\",\"name\":\"Bash\",\"input\":{\"command\":"
        "\"ls -la ~/.local/bin\"}}]}," +
        uuid + ",\"timestamp\":" + ts + "}\n";
    out +=
        "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_019DL\","
        "\"type\":\"tool_result\",\"content\":\"" +
        long_output + "\",\"is_error\":false}]},\"timestamp\":" + ts + "}\r\n";
    out += "{\"type\":\"system\",\"subtype\":\"stop_hook_summary\",\"hookCount\":1,\"timestamp\":" + ts + "}\n";
    if (n % 200 == 0) {
      out +=
          "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"image\",\"source\":{\"type\":"
          "\"base64\",\"media_type\":\"image/png\",\"data\":\"" +
          image + "\"}}]},\"timestamp\":" + ts + "}\n";
    }
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
    written += out.size();
  }
  return written;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

void run_case(const char* label, const fs::path& file, size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  json::Reader reader;
  double best_read = 1e9, best_parse = 1e9;
  size_t turns = 0;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    auto data = reader.load(file);
    best_read = std::min(best_read, seconds_since(t0));
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      std::exit(1);
    }
    t0 = std::chrono::steady_clock::now();
    auto session = quorvel::sources::parse_claude_code_jsonl(reader, file, "/home/dev/repo");
    best_parse = std::min(best_parse, seconds_since(t0));
    turns = session ? session->turns.size() : 0;
  }
  std::printf(
      "%-22s %8.1f MB  read %7.3f s (%7.0f MB/s)  read+parse %7.3f s (%6.0f MB/s)  %zu turns  peak RSS %ld MB\n", label,
      mb, best_read, mb / best_read, best_parse, mb / best_parse, turns, peak_rss_mb());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
  const fs::path dir = fs::temp_directory_path() / "quorvel-transcript-bench";
  fs::create_directories(dir);
  const struct {
    const char* label;
    const char* name;
    bool broken;
  } cases[] = {{"valid UTF-8", "valid.jsonl", false}, {"with invalid bytes", "broken.jsonl", true}};
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    const size_t bytes = write_transcript(file, megabytes * 1000 * 1000, c.broken);
    run_case(c.label, file, bytes);
  }
  fs::remove_all(dir);
  return 0;
}
