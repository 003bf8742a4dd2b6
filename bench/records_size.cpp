// The size of the records an export of the current HOME holds: every source
// group and every detected agent is scanned as the export flow does it, the
// duplicates are dropped, and the bytes of all texts in the records are
// added up. The export benchmark compares the program's peak memory with it.
//
//   records_size        prints: records_bytes=N sessions=N turns=N images=N peak_rss_kb=N

#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/export_flow.h"
#include "sources/agents/registry.h"
#include "sources/editors/editors.h"
#include "sources/editors/targets.h"

using namespace quorvel;

namespace {

size_t opt_size(const std::optional<std::string>& s) { return s ? s->size() : 0; }

}  // namespace

int main() {
  std::vector<Session> sessions;
  auto append = [&](std::vector<Session>&& more) {
    for (auto& s : more) sessions.push_back(std::move(s));
  };

  const auto editors = sources::find_editors();
  std::vector<std::string> problems;
  auto targets = sources::discover_targets(editors, problems);
  for (auto& t : sources::home_targets()) targets.push_back(std::move(t));
  for (const auto& p : problems) std::fprintf(stderr, "warn: %s\n", p.c_str());
  for (const auto& g : cli::group_targets(targets)) {
    for (auto i : g.targets) {
      try {
        append(sources::scan_target(targets[i]));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "warn: %s: %s\n", targets[i].path.c_str(), e.what());
      }
    }
  }
  for (auto& agent : sources::enumerate_external_sources()) {
    if (!agent.detected) continue;
    try {
      append(agent.parser());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "warn: %s: %s\n", agent.key.c_str(), e.what());
    }
  }
  cli::deduplicate(sessions);

  size_t bytes = 0, turns = 0, images = 0;
  for (const auto& s : sessions) {
    bytes += s.source.size() + s.editor.size() + opt_size(s.workspace) + opt_size(s.workspace_hash) +
             s.session_id.size() + opt_size(s.title) + opt_size(s.created);
    for (const auto& t : s.turns) {
      ++turns;
      bytes += t.role.size() + t.content.size() + opt_size(t.timestamp) + opt_size(t.model);
      for (const auto& img : t.images) {
        ++images;
        bytes += img.mime.size() + opt_size(img.data_b64) + opt_size(img.source_path) + opt_size(img.alt);
      }
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("records_bytes=%zu sessions=%zu turns=%zu images=%zu peak_rss_kb=%ld\n", bytes, sessions.size(), turns,
              images, ru.ru_maxrss);
  return 0;
}
