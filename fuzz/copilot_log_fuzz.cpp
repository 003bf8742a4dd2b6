// Copilot Chat session files: the mutation log replayed into a session
// object (JSON Lines), and the session object itself (JSON).
#include <cstdint>

#include "fuzz_support.h"
#include "model/json.h"
#include "sources/editors/copilot_sessions.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  auto log = fuzz::put_file("chatSessions/s.jsonl", bytes);
  // A replayed log is JSON text of an object.
  if (auto text = sources::detail::replay_mutation_log(log)) {
    static json::Reader reader;
    if (!reader.parse(*text)) std::abort();
  }
  (void)sources::parse_copilot_session_file(log, "vscode", "/work/project", "abc123");
  auto file = fuzz::put_file("chatSessions/s.json", bytes);
  (void)sources::parse_copilot_session_file(file, "vscode", std::nullopt, std::nullopt);
  return 0;
}
