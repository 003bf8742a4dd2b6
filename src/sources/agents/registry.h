// AI tools outside the editors: the registry of the nineteen known tools,
// their detection, and the scanners that read their folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/records.h"

namespace quorvel::sources {

// One registry row as the export flow shows and runs it.
struct ExternalSource {
  std::string key;
  std::string display;
  std::string kind;  // "cli" or "desktop"
  bool detected = false;
  std::string note;
  // Reads the tool's folders under the home directory. Errors propagate.
  std::function<std::vector<Session>()> parser;
};

// All nineteen rows in registry order, with detection evaluated now: a row
// is detected when any of its detection paths exists (a link counts only
// when its target does).
std::vector<ExternalSource> enumerate_external_sources();

// Scanners over the generic folder walker. Each walks its roots under the
// home directory by the rule its registry row names (first existing root,
// every existing root, or a single root) and never catches. The Codex and
// Gemini scanners first read the tools' current session files with their
// own readers, whose correctly labelled records then come first.
std::vector<Session> parse_codex_cli();
std::vector<Session> parse_gemini_cli();
std::vector<Session> parse_llm_cli();
std::vector<Session> parse_shell_gpt();
std::vector<Session> parse_claude_desktop();
std::vector<Session> parse_chatgpt_desktop();
std::vector<Session> parse_perplexity();
std::vector<Session> parse_lmstudio();
std::vector<Session> parse_jan_ai();
std::vector<Session> parse_msty();
std::vector<Session> parse_anythingllm();
std::vector<Session> parse_boltai();
std::vector<Session> parse_raycast_ai();
std::vector<Session> parse_warp_ai();
std::vector<Session> parse_xcode_intelligence();
std::vector<Session> parse_zed_chats();
std::vector<Session> parse_neovim_ai();

// Every IDE folder in each JetBrains base folder, walked in its AI
// subfolders with the source key "jetbrains-ai:<IDE folder name>". A base
// that exists but cannot be listed throws std::filesystem::filesystem_error.
std::vector<Session> parse_jetbrains_ai();

}  // namespace quorvel::sources
