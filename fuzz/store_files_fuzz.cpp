// The readers of editor and agent store files that hold one JSON document:
// Cline-family tasks, Continue sessions, Cody history, Gemini CLI chats, and
// the chat-shape extractors behind the Copilot Chat, Cursor and generic
// readers, all given the same document.
#include <cstdint>

#include "fuzz_support.h"
#include "model/json.h"
#include "sources/agents/gemini_cli.h"
#include "sources/editors/cline.h"
#include "sources/editors/cody.h"
#include "sources/editors/continue_sessions.h"
#include "sources/editors/copilot_chat.h"
#include "sources/editors/cursor.h"
#include "sources/generic/generic.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  // A task whose files all hold the input: the UI log is read when the
  // history gives no turn.
  for (const char* name : {"task_metadata.json", "api_conversation_history.json", "ui_messages.json"}) {
    fuzz::put_file(std::string("tasks/1700000000000/") + name, bytes);
  }
  (void)sources::detail::parse_cline_task(fuzz::work_dir() / "tasks/1700000000000", "cline", "vscode");
  static json::Reader reader;
  (void)sources::detail::parse_gemini_chat(reader, fuzz::put_file("chats/session-1.json", bytes));

  auto doc = reader.parse(bytes);
  if (!doc) return 0;
  (void)sources::detail::continue_session(*doc, "fallback", "global");
  (void)sources::detail::cody_extract(*doc, "fallback", "vscode");
  (void)sources::detail::generic_extract(*doc, "hint", "generic", "vscode");
  (void)sources::extract_copilot_sessions(*doc, "interactive.sessions", "vscode", "/work/project", "abc123");
  (void)sources::cursor_extract(*doc, "aiService.prompts", "cursor", std::nullopt, "abc123");
  return 0;
}
