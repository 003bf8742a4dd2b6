// JSON Lines transcripts: the line reader itself, Claude Code transcripts
// and Codex rollouts, all from one file.
#include <cstdint>

#include "fuzz_support.h"
#include "model/json_lines.h"
#include "sources/agents/claude_code.h"
#include "sources/agents/codex_cli.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  auto path = fuzz::put_file("session.jsonl", bytes);
  static json::Reader reader;
  read_json_lines(reader, path, [](json::Element line) { (void)json::kind(line); });
  (void)sources::parse_claude_code_jsonl(reader, path, "/work/project");
  (void)sources::detail::parse_codex_rollout(reader, path);
  // Whatever is left of the bytes is UTF-8.
  std::string clean = drop_invalid_utf8(bytes);
  if (drop_invalid_utf8(clean) != clean) std::abort();
  return 0;
}
