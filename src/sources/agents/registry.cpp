#include "sources/agents/registry.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/os.h"
#include "sources/agents/claude_code.h"
#include "sources/agents/codex_cli.h"
#include "sources/agents/gemini_cli.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// How a scanner uses its roots.
enum class Walk {
  Own,            // a parser of its own; the roots are only what it reads
  FirstExisting,  // only the first root that exists, even when it gives nothing
  EveryExisting,  // every root that exists, results in root order
  SingleRoot,     // the one root, when it exists
  PerIde,         // each root is a base of IDE folders (JetBrains)
};

// Home-relative paths; unused slots stay empty.
using Paths = std::array<std::string_view, 4>;

struct AgentRow {
  std::string_view key;
  std::string_view display;
  std::string_view kind;
  Paths detect;
  std::string_view note;
  Walk walk;
  Paths roots;
  std::string_view source;  // for PerIde, the prefix of the per-IDE key
  std::string_view editor;
  // A reader of the tool's own store. With Walk::Own it is the whole
  // scanner; otherwise it runs before the walk and its records come first,
  // so that they win the export's de-duplication over what the walk reads.
  std::vector<Session> (*own)();
};

// The tools, in the order they are offered; a new tool is one row here (and,
// when the generic walk does not fit its store, a reader of its own as
// `own`). Detection and scan
// roots differ on purpose: detection looks at the tool's own folder, the
// scanner at the part of it that holds chats (and sometimes more).
const AgentRow kAgents[] = {
    {"claude-code-cli",
     "Claude Code CLI",
     "cli",
     {".claude/projects"},
     "~/.claude/projects/",
     Walk::Own,
     {".claude/projects"},
     "claude-code-cli",
     "cli",
     &parse_claude_code_cli},
    {"codex-cli",
     "OpenAI Codex CLI",
     "cli",
     {".codex"},
     "~/.codex/",
     Walk::FirstExisting,
     {".codex/sessions", ".codex/history"},
     "codex-cli",
     "cli",
     &parse_codex_rollouts},
    {"gemini-cli",
     "Google Gemini CLI",
     "cli",
     {".gemini"},
     "~/.gemini/",
     Walk::SingleRoot,
     {".gemini"},
     "gemini-cli",
     "cli",
     &parse_gemini_chats},
    {"llm-cli",
     "llm CLI (Wendral)",
     "cli",
     {"Library/Application Support/io.datasette.llm", ".config/io.datasette.llm"},
     "SQLite logs.db",
     Walk::EveryExisting,
     {"Library/Application Support/io.datasette.llm", ".config/io.datasette.llm"},
     "llm-cli",
     "cli",
     nullptr},
    {"shell-gpt",
     "ShellGPT (sgpt)",
     "cli",
     {".config/shell_gpt/chat_cache"},
     "~/.config/shell_gpt/",
     Walk::SingleRoot,
     {".config/shell_gpt/chat_cache"},
     "shell-gpt",
     "cli",
     nullptr},
    {"claude-desktop",
     "Claude desktop app",
     "desktop",
     {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".config/Claude"},
     "best-effort (Electron IndexedDB mostly unreadable)",
     Walk::FirstExisting,
     {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".config/Claude"},
     "claude-desktop",
     "desktop",
     nullptr},
    {"chatgpt-desktop",
     "ChatGPT desktop app",
     "desktop",
     {"Library/Containers/com.openai.chat", "Library/Application Support/ChatGPT", "AppData/Roaming/ChatGPT"},
     "best-effort (sandboxed Electron storage)",
     Walk::FirstExisting,
     {"Library/Containers/com.openai.chat/Data", "Library/Application Support/ChatGPT", "AppData/Roaming/ChatGPT"},
     "chatgpt-desktop",
     "desktop",
     nullptr},
    {"perplexity",
     "Perplexity desktop",
     "desktop",
     {"Library/Containers/ai.perplexity.mac", "Library/Application Support/Perplexity", "AppData/Roaming/Perplexity"},
     "best-effort (sandboxed)",
     Walk::EveryExisting,
     {"Library/Containers/ai.perplexity.mac/Data", "Library/Application Support/Perplexity",
      "AppData/Roaming/Perplexity"},
     "perplexity",
     "desktop",
     nullptr},
    {"lmstudio",
     "LM Studio",
     "desktop",
     {".cache/lm-studio", ".lmstudio", "AppData/Roaming/LM Studio"},
     "local LLM UI",
     Walk::EveryExisting,
     {".cache/lm-studio/conversations", ".lmstudio/conversations", "AppData/Roaming/LM Studio/conversations"},
     "lmstudio",
     "desktop",
     nullptr},
    {"jan",
     "Jan (open-source)",
     "desktop",
     {"jan/data/threads", ".config/jan/threads"},
     "~/jan/data/threads/",
     Walk::EveryExisting,
     {"jan/data/threads", ".config/jan/threads"},
     "jan",
     "desktop",
     nullptr},
    {"msty",
     "Msty",
     "desktop",
     {"Library/Application Support/Msty", ".config/Msty", "AppData/Roaming/Msty"},
     "desktop aggregator",
     Walk::EveryExisting,
     {"Library/Application Support/Msty", ".config/Msty", "AppData/Roaming/Msty"},
     "msty",
     "desktop",
     nullptr},
    {"anythingllm",
     "AnythingLLM",
     "desktop",
     {"Library/Application Support/anythingllm-desktop", ".config/anythingllm-desktop",
      "AppData/Roaming/anythingllm-desktop"},
     "local RAG workspace",
     Walk::EveryExisting,
     {"Library/Application Support/anythingllm-desktop/storage", ".config/anythingllm-desktop/storage",
      "AppData/Roaming/anythingllm-desktop/storage"},
     "anythingllm",
     "desktop",
     nullptr},
    {"boltai",
     "BoltAI",
     "desktop",
     {"Library/Application Support/BoltAI"},
     "macOS · SQLite-backed",
     Walk::SingleRoot,
     {"Library/Application Support/BoltAI"},
     "boltai",
     "desktop",
     nullptr},
    {"raycast-ai",
     "Raycast AI",
     "desktop",
     {"Library/Application Support/com.raycast.macos"},
     "macOS launcher AI",
     Walk::SingleRoot,
     {"Library/Application Support/com.raycast.macos"},
     "raycast-ai",
     "raycast",
     nullptr},
    {"warp-ai",
     "Warp terminal AI",
     "desktop",
     {"Library/Application Support/dev.warp.Warp-Stable", ".local/state/warp-terminal", "AppData/Local/warp/Warp"},
     "Warp Agent Mode",
     Walk::EveryExisting,
     {"Library/Application Support/dev.warp.Warp-Stable", ".local/state/warp-terminal", "AppData/Local/warp/Warp"},
     "warp-ai",
     "warp",
     nullptr},
    {"xcode-intelligence",
     "Xcode Intelligence",
     "desktop",
     {"Library/Developer/Xcode/UserData/IDEIntelligenceChat",
      "Library/Developer/Xcode/UserData/IDEEditorInteractiveHelp", "Library/Developer/Xcode/UserData/CompletionCache"},
     "Xcode 16+ · best-effort",
     Walk::EveryExisting,
     {"Library/Developer/Xcode/UserData/IDEIntelligenceChat",
      "Library/Developer/Xcode/UserData/IDEEditorInteractiveHelp", "Library/Developer/Xcode/UserData/CompletionCache",
      "Library/Containers/com.apple.dt.Xcode/Data/Library/Application Support/Xcode"},
     "xcode-intelligence",
     "xcode",
     nullptr},
    {"jetbrains-ai",
     "JetBrains AI Assistant / Junie",
     "desktop",
     {"Library/Application Support/JetBrains", ".config/JetBrains", "AppData/Roaming/JetBrains"},
     "IntelliJ · PyCharm · WebStorm · …",
     Walk::PerIde,
     {"Library/Application Support/JetBrains", ".config/JetBrains", "AppData/Roaming/JetBrains"},
     "jetbrains-ai:",
     "jetbrains",
     nullptr},
    {"zed",
     "Zed Assistant",
     "desktop",
     {"Library/Application Support/Zed", ".config/zed"},
     "Zed Assistant panel",
     Walk::EveryExisting,
     // The macOS app folder is walked whole after its own conversations
     // folder, so those chats come twice; the export flow's de-duplication
     // keeps one of each.
     {"Library/Application Support/Zed/conversations", ".config/zed/conversations", "Library/Application Support/Zed"},
     "zed",
     "zed",
     nullptr},
    {"neovim-ai",
     "Neovim (Avante / CodeCompanion)",
     "cli",
     {".local/share/nvim/avante", ".local/share/nvim/codecompanion", ".local/state/nvim/codecompanion"},
     "Lua plugin chat logs",
     Walk::EveryExisting,
     {".local/share/nvim/avante", ".local/share/nvim/codecompanion", ".local/state/nvim/codecompanion",
      ".local/share/nvim/chatgpt"},
     "neovim-ai",
     "nvim",
     nullptr},
};

// The folders of one JetBrains IDE folder that may hold AI chats, in order.
constexpr std::array<std::string_view, 4> kJetBrainsSubfolders = {"ai-assistant", "junie", "options", "chat-history"};

// Detection has no error path: what cannot be examined counts as missing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

const AgentRow& row(std::string_view key) {
  for (const AgentRow& r : kAgents) {
    if (r.key == key) return r;
  }
  throw std::out_of_range("unknown external agent");
}

void append(std::vector<Session>& to, std::vector<Session>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<Session> walk_ides(const AgentRow& r, const fs::path& home) {
  std::vector<Session> out;
  for (std::string_view base : r.roots) {
    if (base.empty()) continue;
    const fs::path base_path = home / base;
    if (!present(base_path)) continue;
    // No error_code here: a base that cannot be listed ends the scan.
    for (const fs::directory_entry& ide : fs::directory_iterator(base_path)) {
      std::error_code ec;
      if (!ide.is_directory(ec)) continue;
      const std::string source = std::string(r.source) + ide.path().filename().string();
      for (std::string_view sub : kJetBrainsSubfolders) {
        const fs::path folder = ide.path() / sub;
        if (present(folder)) append(out, parse_generic_dir(folder, source, r.editor));
      }
    }
  }
  return out;
}

std::vector<Session> scan(const AgentRow& r) {
  if (r.walk == Walk::Own) return r.own();
  const fs::path home = platform::home_dir();
  if (r.walk == Walk::PerIde) return walk_ides(r, home);

  std::vector<Session> out;
  if (r.own != nullptr) out = r.own();
  for (std::string_view root : r.roots) {
    if (root.empty()) continue;
    const fs::path path = home / root;
    if (!present(path)) continue;
    append(out, parse_generic_dir(path, r.source, r.editor));
    if (r.walk == Walk::FirstExisting) break;
  }
  return out;
}

}  // namespace

std::vector<ExternalSource> enumerate_external_sources() {
  const fs::path home = platform::home_dir();
  std::vector<ExternalSource> rows;
  rows.reserve(std::size(kAgents));
  for (const AgentRow& r : kAgents) {
    bool detected = false;
    for (std::string_view p : r.detect) {
      if (!p.empty() && present(home / p)) {
        detected = true;
        break;
      }
    }
    rows.push_back(ExternalSource{std::string(r.key), std::string(r.display), std::string(r.kind), detected,
                                  std::string(r.note), [&r] { return scan(r); }});
  }
  return rows;
}

std::vector<AgentName> agent_names() {
  std::vector<AgentName> names;
  names.reserve(std::size(kAgents));
  for (const AgentRow& r : kAgents) names.push_back({r.key, r.display});
  return names;
}

namespace detail {

std::vector<Session> scan_agent(std::string_view key) { return scan(row(key)); }

}  // namespace detail

}  // namespace quorvel::sources
