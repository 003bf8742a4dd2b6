/*
 * Lists the external chat tools the program knows and how each one's sessions are read. Each row
 * of kAgents carries detection paths, display text, and either a reader function of its own or a
 * description of the generic folder walk. enumerate_external_sources tests the detection paths
 * under the home folder when called, and puts off scanning to a closure that runs scan on the row.
 * scan either calls the row's own reader or walks its roots through parse_generic_dir.
 * detail::scan_agent finds a row by key, and detail::agent_paths exposes the table's paths.
 */
#include "sources/agents/registry.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/os.h"
#include "sources/agents/claude_code.h"
#include "sources/agents/codex_cli.h"
#include "sources/agents/gemini_cli.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// Home-relative paths; unused slots stay empty.
using Paths = std::array<std::string_view, 4>;

// A reader of the tool's own store. It finds its folders itself; `roots`
// names them, so that what the row reads stays visible in the table.
struct OwnReader {
  // A plain function that takes nothing and returns all sessions. It finds its own folders, and
  // scan calls it as is.
  std::vector<Session> (*read)();
  // Never passed to read. It is only reported, through roots_of, by detail::agent_paths.
  Paths roots;
};

// How the generic walk uses its roots.
enum class Walk {
  FirstExisting,  // only the first root that exists, even when it gives nothing
  EveryExisting,  // every root that exists, results in root order
  SingleRoot,     // the one root, when it exists
  PerIde,         // each root is a base of IDE folders (JetBrains)
};

// The generic walk over folders of JSON files and state.vscdb databases.
struct GenericWalk {
  // Picks which roots are read and in what way. Only PerIde takes a branch of its own in walk.
  Walk walk;
  Paths roots;
  std::string_view source;  // for PerIde, the prefix of the per-IDE key
  // Passed to parse_generic_dir for every folder the walk reads, and reported by agent_paths.
  std::string_view editor;
};

struct AgentRow {
  // The lookup key for row and scan_agent. Keys are compared exactly, and the first matching row
  // wins.
  std::string_view key;
  std::string_view display;
  std::string_view kind;
  // The tool counts as detected when any non-empty entry exists under the home folder.
  Paths detect;
  // Copied unchanged into ExternalSource as text for display. Nothing reads it to decide anything.
  std::string_view note;
  // Its own reader or the generic walk, never both: two readers over one
  // folder would each make records of the same files.
  std::variant<OwnReader, GenericWalk> reads;
};

// The tools, in the order they are offered; a new tool is one row here (and,
// when the generic walk does not fit its store, a reader of its own, whose
// folders the row names). Detection and scan roots differ on purpose:
// detection looks at the tool's own folder, the scanner at the part of it
// that holds chats (and sometimes more).
const AgentRow kAgents[] = {
    {.key = "claude-code-cli",
     .display = "Claude Code CLI",
     .kind = "cli",
     .detect = {".claude/projects"},
     .note = "~/.claude/projects/",
     .reads = OwnReader{.read = parse_claude_code_cli, .roots = {".claude/projects"}}},
    {.key = "codex-cli",
     .display = "OpenAI Codex CLI",
     .kind = "cli",
     .detect = {".codex"},
     .note = "~/.codex/",
     .reads = OwnReader{.read = parse_codex_cli, .roots = {".codex/sessions", ".codex/history"}}},
    {.key = "gemini-cli",
     .display = "Google Gemini CLI",
     .kind = "cli",
     .detect = {".gemini"},
     .note = "~/.gemini/",
     .reads = OwnReader{.read = parse_gemini_chats, .roots = {".gemini"}}},
    {.key = "llm-cli",
     .display = "llm CLI (Wendral)",
     .kind = "cli",
     .detect = {"Library/Application Support/io.datasette.llm", ".config/io.datasette.llm"},
     .note = "SQLite logs.db",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Application Support/io.datasette.llm", ".config/io.datasette.llm"},
                          .source = "llm-cli",
                          .editor = "cli"}},
    {.key = "shell-gpt",
     .display = "ShellGPT (sgpt)",
     .kind = "cli",
     .detect = {".config/shell_gpt/chat_cache"},
     .note = "~/.config/shell_gpt/",
     .reads = GenericWalk{.walk = Walk::SingleRoot,
                          .roots = {".config/shell_gpt/chat_cache"},
                          .source = "shell-gpt",
                          .editor = "cli"}},
    {.key = "claude-desktop",
     .display = "Claude desktop app",
     .kind = "desktop",
     .detect = {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".config/Claude"},
     .note = "best-effort (Electron IndexedDB mostly unreadable)",
     .reads = GenericWalk{.walk = Walk::FirstExisting,
                          .roots = {"Library/Application Support/Claude", "AppData/Roaming/Claude", ".config/Claude"},
                          .source = "claude-desktop",
                          .editor = "desktop"}},
    {.key = "chatgpt-desktop",
     .display = "ChatGPT desktop app",
     .kind = "desktop",
     .detect = {"Library/Containers/com.openai.chat", "Library/Application Support/ChatGPT", "AppData/Roaming/ChatGPT"},
     .note = "best-effort (sandboxed Electron storage)",
     .reads = GenericWalk{.walk = Walk::FirstExisting,
                          .roots = {"Library/Containers/com.openai.chat/Data", "Library/Application Support/ChatGPT",
                                    "AppData/Roaming/ChatGPT"},
                          .source = "chatgpt-desktop",
                          .editor = "desktop"}},
    {.key = "perplexity",
     .display = "Perplexity desktop",
     .kind = "desktop",
     .detect = {"Library/Containers/ai.perplexity.mac", "Library/Application Support/Perplexity",
                "AppData/Roaming/Perplexity"},
     .note = "best-effort (sandboxed)",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Containers/ai.perplexity.mac/Data",
                                    "Library/Application Support/Perplexity", "AppData/Roaming/Perplexity"},
                          .source = "perplexity",
                          .editor = "desktop"}},
    {.key = "lmstudio",
     .display = "LM Studio",
     .kind = "desktop",
     .detect = {".cache/lm-studio", ".lmstudio", "AppData/Roaming/LM Studio"},
     .note = "local LLM UI",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {".cache/lm-studio/conversations", ".lmstudio/conversations",
                                    "AppData/Roaming/LM Studio/conversations"},
                          .source = "lmstudio",
                          .editor = "desktop"}},
    {.key = "jan",
     .display = "Jan (open-source)",
     .kind = "desktop",
     .detect = {"jan/data/threads", ".config/jan/threads"},
     .note = "~/jan/data/threads/",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"jan/data/threads", ".config/jan/threads"},
                          .source = "jan",
                          .editor = "desktop"}},
    {.key = "msty",
     .display = "Msty",
     .kind = "desktop",
     .detect = {"Library/Application Support/Msty", ".config/Msty", "AppData/Roaming/Msty"},
     .note = "desktop aggregator",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Application Support/Msty", ".config/Msty", "AppData/Roaming/Msty"},
                          .source = "msty",
                          .editor = "desktop"}},
    {.key = "anythingllm",
     .display = "AnythingLLM",
     .kind = "desktop",
     .detect = {"Library/Application Support/anythingllm-desktop", ".config/anythingllm-desktop",
                "AppData/Roaming/anythingllm-desktop"},
     .note = "local RAG workspace",
     .reads =
         GenericWalk{.walk = Walk::EveryExisting,
                     .roots = {"Library/Application Support/anythingllm-desktop/storage",
                               ".config/anythingllm-desktop/storage", "AppData/Roaming/anythingllm-desktop/storage"},
                     .source = "anythingllm",
                     .editor = "desktop"}},
    {.key = "boltai",
     .display = "BoltAI",
     .kind = "desktop",
     .detect = {"Library/Application Support/BoltAI"},
     .note = "macOS · SQLite-backed",
     .reads = GenericWalk{.walk = Walk::SingleRoot,
                          .roots = {"Library/Application Support/BoltAI"},
                          .source = "boltai",
                          .editor = "desktop"}},
    {.key = "raycast-ai",
     .display = "Raycast AI",
     .kind = "desktop",
     .detect = {"Library/Application Support/com.raycast.macos"},
     .note = "macOS launcher AI",
     .reads = GenericWalk{.walk = Walk::SingleRoot,
                          .roots = {"Library/Application Support/com.raycast.macos"},
                          .source = "raycast-ai",
                          .editor = "raycast"}},
    {.key = "warp-ai",
     .display = "Warp terminal AI",
     .kind = "desktop",
     .detect = {"Library/Application Support/dev.warp.Warp-Stable", ".local/state/warp-terminal",
                "AppData/Local/warp/Warp"},
     .note = "Warp Agent Mode",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Application Support/dev.warp.Warp-Stable", ".local/state/warp-terminal",
                                    "AppData/Local/warp/Warp"},
                          .source = "warp-ai",
                          .editor = "warp"}},
    {.key = "xcode-intelligence",
     .display = "Xcode Intelligence",
     .kind = "desktop",
     .detect = {"Library/Developer/Xcode/UserData/IDEIntelligenceChat",
                "Library/Developer/Xcode/UserData/IDEEditorInteractiveHelp",
                "Library/Developer/Xcode/UserData/CompletionCache"},
     .note = "Xcode 16+ · best-effort",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Developer/Xcode/UserData/IDEIntelligenceChat",
                                    "Library/Developer/Xcode/UserData/IDEEditorInteractiveHelp",
                                    "Library/Developer/Xcode/UserData/CompletionCache",
                                    "Library/Containers/com.apple.dt.Xcode/Data/Library/Application Support/Xcode"},
                          .source = "xcode-intelligence",
                          .editor = "xcode"}},
    {.key = "jetbrains-ai",
     .display = "JetBrains AI Assistant / Junie",
     .kind = "desktop",
     .detect = {"Library/Application Support/JetBrains", ".config/JetBrains", "AppData/Roaming/JetBrains"},
     .note = "IntelliJ · PyCharm · WebStorm · …",
     .reads = GenericWalk{.walk = Walk::PerIde,
                          .roots = {"Library/Application Support/JetBrains", ".config/JetBrains",
                                    "AppData/Roaming/JetBrains"},
                          .source = "jetbrains-ai:",
                          .editor = "jetbrains"}},
    {.key = "zed",
     .display = "Zed Assistant",
     .kind = "desktop",
     .detect = {"Library/Application Support/Zed", ".config/zed"},
     .note = "Zed Assistant panel",
     // The macOS app folder is walked whole after its own conversations
     // folder, so those chats come twice; the export flow's de-duplication
     // keeps one of each.
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {"Library/Application Support/Zed/conversations", ".config/zed/conversations",
                                    "Library/Application Support/Zed"},
                          .source = "zed",
                          .editor = "zed"}},
    {.key = "neovim-ai",
     .display = "Neovim (Avante / CodeCompanion)",
     .kind = "cli",
     .detect = {".local/share/nvim/avante", ".local/share/nvim/codecompanion", ".local/state/nvim/codecompanion"},
     .note = "Lua plugin chat logs",
     .reads = GenericWalk{.walk = Walk::EveryExisting,
                          .roots = {".local/share/nvim/avante", ".local/share/nvim/codecompanion",
                                    ".local/state/nvim/codecompanion", ".local/share/nvim/chatgpt"},
                          .source = "neovim-ai",
                          .editor = "nvim"}},

};

// The folders of one JetBrains IDE folder that may hold AI chats, in order.
constexpr std::array<std::string_view, 4> kJetBrainsSubfolders = {"ai-assistant", "junie", "options", "chat-history"};

// Detection has no error path: what cannot be examined counts as missing.
bool present(const fs::path& p) {
  // The error_code overload turns an unreadable or forbidden path into false instead of an
  // exception.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Linear search in table order. It returns a reference into the static table, so the reference
// stays valid for the whole run. An unknown key throws std::out_of_range.
const AgentRow& row(std::string_view key) {
  for (const AgentRow& r : kAgents) {
    if (r.key == key) return r;
  }
  throw std::out_of_range("unknown external agent");
}

// When the target is empty, the whole vector is moved over instead of each element, and from is
// left moved-from either way. Otherwise the sessions are appended in their own order.
void append(std::vector<Session>& to, std::vector<Session>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Each existing base is listed, and each subfolder of it is treated as one IDE's folder. The
// source key is the row's prefix plus that folder's name: with prefix "jetbrains-ai:" and a folder
// named A, sessions are tagged "jetbrains-ai:A". Results follow base order, then listing order,
// then subfolder order.
std::vector<Session> walk_ides(const GenericWalk& r, const fs::path& home) {
  std::vector<Session> out;
  for (std::string_view base : r.roots) {
    if (base.empty()) continue;
    const fs::path base_path = home / base;
    if (!present(base_path)) continue;
    // No error_code here: a base that cannot be listed ends the scan.
    for (const fs::directory_entry& ide : fs::directory_iterator(base_path)) {
      std::error_code ec;
      // A failed type check counts as not a directory, so entries that cannot be examined are
      // skipped.
      if (!ide.is_directory(ec)) continue;
      const std::string source = std::string(r.source) + ide.path().filename().string();
      for (std::string_view sub : kJetBrainsSubfolders) {
        const fs::path folder = ide.path() / sub;
        // Only subfolders that exist are read; their results are appended in the order
        // kJetBrainsSubfolders lists them.
        if (present(folder)) append(out, parse_generic_dir(folder, source, r.editor));
      }
    }
  }
  return out;
}

// The home folder comes from platform::home_dir, so pointing HOME elsewhere (as the tests do)
// moves every root. SingleRoot and EveryExisting take the same path here; SingleRoot rows list one
// root, so the loop reads just that one.
std::vector<Session> walk(const GenericWalk& r) {
  const fs::path home = platform::home_dir();
  if (r.walk == Walk::PerIde) return walk_ides(r, home);

  std::vector<Session> out;
  for (std::string_view root : r.roots) {
    // Empty slots of the fixed four-entry array are skipped.
    if (root.empty()) continue;
    const fs::path path = home / root;
    if (!present(path)) continue;
    append(out, parse_generic_dir(path, r.source, r.editor));
    // FirstExisting stops after the first root that exists, even when that root gave no sessions,
    // so later roots are never read.
    if (r.walk == Walk::FirstExisting) break;
  }
  return out;
}

std::vector<Session> scan(const AgentRow& r) {
  // Exactly one alternative is held, so each row is read either by its own reader or by the walk,
  // never by both.
  if (const auto* own = std::get_if<OwnReader>(&r.reads)) return own->read();
  return walk(std::get<GenericWalk>(r.reads));
}

const Paths& roots_of(const AgentRow& r) {
  // Both alternatives have a roots member of type Paths, so one generic lambda serves either, and
  // the reference points into the static table.
  return std::visit([](const auto& reader) -> const Paths& { return reader.roots; }, r.reads);
}

}  // namespace

// Detection runs now, once per call. Scanning waits until the returned closure is called. The
// closure holds a reference to a row of the static table, so it stays valid for the life of the
// program. Rows come out in table order.
std::vector<ExternalSource> enumerate_external_sources() {
  const fs::path home = platform::home_dir();
  std::vector<ExternalSource> rows;
  rows.reserve(std::size(kAgents));
  for (const AgentRow& r : kAgents) {
    bool detected = false;
    for (std::string_view p : r.detect) {
      // The first existing detection path is enough, so the rest are not checked.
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

// Keys and display names in table order. The string_views point at the table's string literals, so
// they never dangle.
std::vector<AgentName> agent_names() {
  std::vector<AgentName> names;
  names.reserve(std::size(kAgents));
  for (const AgentRow& r : kAgents) names.push_back({r.key, r.display});
  return names;
}

namespace detail {

// An unknown key throws std::out_of_range from row, before anything is read.
std::vector<Session> scan_agent(std::string_view key) { return scan(row(key)); }

// own is true for rows with a reader of their own. Source and editor are filled in only for
// generic walks and stay empty otherwise. Empty slots are dropped from detect and roots, so each
// list holds just the paths the row names.
std::vector<AgentPaths> agent_paths() {
  std::vector<AgentPaths> out;
  for (const AgentRow& r : kAgents) {
    AgentPaths paths{.key = r.key, .own = std::holds_alternative<OwnReader>(r.reads)};
    for (std::string_view p : r.detect)
      if (!p.empty()) paths.detect.push_back(p);
    for (std::string_view root : roots_of(r))
      if (!root.empty()) paths.roots.push_back(root);
    if (const auto* walk = std::get_if<GenericWalk>(&r.reads)) {
      paths.source = walk->source;
      paths.editor = walk->editor;
    }
    out.push_back(std::move(paths));
  }
  return out;
}

}  // namespace detail

}  // namespace quorvel::sources
