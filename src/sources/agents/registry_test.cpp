/*
 * Tests the agent registry by pointing HOME at a fresh temporary folder for each case, building
 * tool folders and one-chat JSON files inside it, then checking enumerate_external_sources,
 * agent_names, detail::agent_paths and detail::scan_agent against each other. Detection is judged
 * by which keys come back detected. Scanning is judged by the source key, editor label and session
 * id stamped on what the parsers return. Several cases loop over detail::agent_paths, so a new row
 * is covered without writing a new case.
 */
#include "sources/agents/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A fresh home folder for one case.
struct Home {
  // env reads dir.path(), so dir must stay declared first: members are initialised in declaration
  // order.
  TempDir dir;
  ScopedEnv env{"HOME", dir.path().string()};
  // Builds paths inside the temporary folder directly, without going through HOME.
  fs::path operator/(std::string_view rel) const { return dir / rel; }
  // create_directories makes every missing parent, so one call builds a deep tool folder.
  void folder(std::string_view rel) const { fs::create_directories(dir / rel); }
  // One JSON file holding one chat whose id is the given text.
  void chat(std::string_view rel_folder, std::string_view id) const {
    // The file is named after the id. For example, chat("a/b", "c1") writes a/b/c1.json holding id
    // "c1" and one user turn "hi", and the cases match sessions by that id.
    write_file(dir / rel_folder / (std::string(id) + ".json"),
               R"({"id": ")" + std::string(id) + R"(", "messages": [{"role": "user", "content": "hi"}]})");
  }
};

// Runs detection afresh against the current HOME and keeps registry order, so cases can compare
// with an exact vector.
std::vector<std::string> detected_keys() {
  std::vector<std::string> keys;
  for (const ExternalSource& s : enumerate_external_sources()) {
    if (s.detected) keys.push_back(s.key);
  }
  return keys;
}

// A linear search by key. A missing key throws, so a case fails at once. The returned reference
// points into rows, which must outlive its use.
const ExternalSource& find(const std::vector<ExternalSource>& rows, std::string_view key) {
  for (const ExternalSource& s : rows) {
    if (s.key == key) return s;
  }
  throw std::runtime_error("no such row");
}

// Session ids in the order the scanner returned them, for ElementsAre checks.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const Session& s : sessions) out.push_back(s.session_id);
  return out;
}

// In an empty home nothing is detected and every parser returns nothing, which shows that missing
// roots are not an error for any scanner.
TEST(ExternalRegistry, EveryRowInOrderNoneDetectedInAnEmptyHome) {
  Home home;
  auto rows = enumerate_external_sources();
  std::vector<std::string> keys;
  for (const ExternalSource& s : rows) {
    keys.push_back(s.key);
    EXPECT_FALSE(s.detected) << s.key;
    EXPECT_FALSE(s.display.empty()) << s.key;
    EXPECT_TRUE(s.kind == "cli" || s.kind == "desktop") << s.key;
    ASSERT_TRUE(s.parser) << s.key;
    EXPECT_TRUE(s.parser().empty()) << s.key;  // every scanner copes with missing roots
  }
  std::vector<std::string> names;
  for (const AgentName& n : agent_names()) names.emplace_back(n.key);
  // agent_names must give the same keys in the same order as enumerate_external_sources.
  EXPECT_EQ(names, keys);
  // A set drops repeated keys, so a smaller size means some key appears twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a key named twice";
  // The tools people know keep their places; a new row may come anywhere.
  const std::vector<std::string> known = {"claude-code-cli",
                                          "codex-cli",
                                          "gemini-cli",
                                          "llm-cli",
                                          "shell-gpt",
                                          "claude-desktop",
                                          "chatgpt-desktop",
                                          "perplexity",
                                          "lmstudio",
                                          "jan",
                                          "msty",
                                          "anythingllm",
                                          "boltai",
                                          "raycast-ai",
                                          "warp-ai",
                                          "xcode-intelligence",
                                          "jetbrains-ai",
                                          "zed",
                                          "neovim-ai"};
  // Filtering the keys down to the known ones and comparing the order lets new rows sit anywhere
  // while the known rows keep their relative order.
  std::vector<std::string> known_in_order;
  for (const std::string& k : keys)
    if (std::find(known.begin(), known.end(), k) != known.end()) known_in_order.push_back(k);
  EXPECT_EQ(known_in_order, known);
  EXPECT_EQ(find(rows, "jetbrains-ai").note, "IntelliJ \xc2\xb7 PyCharm \xc2\xb7 WebStorm \xc2\xb7 \xe2\x80\xa6");
  EXPECT_EQ(find(rows, "neovim-ai").kind, "cli");
}

// Each case creates one path in a fresh home and expects exactly the listed detections. For
// example, ".claude" alone detects nothing, and the scan root ".local/share/nvim/chatgpt" does not
// detect "neovim-ai".
TEST(ExternalRegistry, DetectionLooksAtTheToolFolderNotTheScanRoot) {
  const struct {
    std::string_view path;
    std::vector<std::string> detected;
  } cases[] = {
      {".claude/projects", {"claude-code-cli"}},
      {".claude", {}},
      {".codex", {"codex-cli"}},
      {".config/io.datasette.llm", {"llm-cli"}},
      {"Library/Containers/com.openai.chat", {"chatgpt-desktop"}},
      {"Library/Containers/ai.perplexity.mac", {"perplexity"}},
      {".lmstudio", {"lmstudio"}},
      {"AppData/Roaming/anythingllm-desktop", {"anythingllm"}},
      {"AppData/Local/warp/Warp", {"warp-ai"}},
      {"Library/Developer/Xcode/UserData/CompletionCache", {"xcode-intelligence"}},
      {"Library/Containers/com.apple.dt.Xcode/Data/Library/Application Support/Xcode", {}},
      {"AppData/Roaming/JetBrains", {"jetbrains-ai"}},
      {".config/zed", {"zed"}},
      {".local/state/nvim/codecompanion", {"neovim-ai"}},
      {".local/share/nvim/chatgpt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new Home per case, so folders left by an earlier case cannot cause a detection.
    Home home;
    home.folder(c.path);
    EXPECT_EQ(detected_keys(), c.detected);
  }
  // Every row is detected by each of its own paths.
  for (const detail::AgentPaths& row : detail::agent_paths()) {
    for (std::string_view path : row.detect) {
      SCOPED_TRACE(std::string(row.key) + " " + std::string(path));
      Home home;
      home.folder(path);
      // Only membership is checked, so this loop does not fail when another row also detects the
      // same path.
      EXPECT_THAT(detected_keys(), Contains(std::string(row.key)));
    }
  }
  // Any entry counts, a plain file too; a link counts only when it leads somewhere.
  Home home;
  // An empty regular file named .gemini is enough to detect "gemini-cli".
  write_file(home / ".gemini", "");
  // .codex is a link to a path never created, so "codex-cli" must stay undetected.
  fs::create_symlink(home / "nowhere", home / ".codex");
  EXPECT_EQ(detected_keys(), std::vector<std::string>{"gemini-cli"});
}

// Where each generic scanner reads, and what it stamps on its sessions.
TEST(ExternalScanners, RootsSourceKeysAndEditorLabels) {
  // Each case writes chat "c1" at one scan root and expects one session. The editor label mostly
  // follows the row's kind ("cli" or "desktop"), but some rows stamp their own label, such as
  // "raycast" or "zed".
  const struct {
    std::string_view key, root, source, editor;
  } cases[] = {
      {"codex-cli", ".codex/history", "codex-cli", "cli"},
      {"llm-cli", ".config/io.datasette.llm", "llm-cli", "cli"},
      {"shell-gpt", ".config/shell_gpt/chat_cache", "shell-gpt", "cli"},
      {"claude-desktop", ".config/Claude", "claude-desktop", "desktop"},
      {"chatgpt-desktop", "Library/Containers/com.openai.chat/Data", "chatgpt-desktop", "desktop"},
      {"perplexity", "Library/Containers/ai.perplexity.mac/Data", "perplexity", "desktop"},
      {"lmstudio", "AppData/Roaming/LM Studio/conversations", "lmstudio", "desktop"},
      {"jan", ".config/jan/threads", "jan", "desktop"},
      {"msty", "AppData/Roaming/Msty", "msty", "desktop"},
      {"anythingllm", ".config/anythingllm-desktop/storage", "anythingllm", "desktop"},
      {"boltai", "Library/Application Support/BoltAI", "boltai", "desktop"},
      {"raycast-ai", "Library/Application Support/com.raycast.macos", "raycast-ai", "raycast"},
      {"warp-ai", ".local/state/warp-terminal", "warp-ai", "warp"},
      {"xcode-intelligence", "Library/Containers/com.apple.dt.Xcode/Data/Library/Application Support/Xcode",
       "xcode-intelligence", "xcode"},
      {"zed", ".config/zed/conversations", "zed", "zed"},
      {"neovim-ai", ".local/share/nvim/chatgpt", "neovim-ai", "nvim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Home home;
    home.chat(c.root, "c1");
    // The temporary vector from enumerate_external_sources lives until the end of this full
    // expression, so the reference returned by find is still valid when parser() runs.
    auto sessions = find(enumerate_external_sources(), c.key).parser();
    // Exactly one: a root read twice, or by two walks, would give two sessions here.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].source, c.source);
    EXPECT_EQ(sessions[0].editor, c.editor);
    EXPECT_EQ(sessions[0].session_id, "c1");
  }
  // Scan roots that lie beside, not below, the detection folder are not read.
  Home home;
  // A chat placed directly in a tool folder that is not itself a root must not be found. Examples
  // are .lmstudio, and .config/anythingllm-desktop, which is the parent of the storage root.
  home.chat(".lmstudio", "beside");
  home.chat(".config/anythingllm-desktop", "beside");
  EXPECT_TRUE(detail::scan_agent("lmstudio").empty());
  EXPECT_TRUE(detail::scan_agent("anythingllm").empty());
}

// Every root of every walk is read, the sessions stamped with the row's
// source key and editor label.
TEST(ExternalScanners, EveryWalkReadsEachOfItsRoots) {
  for (const detail::AgentPaths& row : detail::agent_paths()) {
    if (row.own) continue;  // the tools' own readers have tests of their own
    // Every root of each generic walk is tested, with one fresh home per root.
    for (std::string_view root : row.roots) {
      SCOPED_TRACE(std::string(row.key) + " " + std::string(root));
      Home home;
      // Where a JetBrains base's walk looks; the other walks search every depth.
      home.chat(std::string(root) + "/IDE/ai-assistant", "c1");
      // scan_agent goes through the row's parser, so a root listed in agent_paths but never read
      // by the parser fails here.
      const auto sessions = detail::scan_agent(row.key);
      // Not an exact count, since a row whose roots overlap returns the chat more than once.
      ASSERT_FALSE(sessions.empty());
      for (const Session& s : sessions) {
        EXPECT_EQ(s.session_id, "c1");
        // A prefix check, because a JetBrains base stamps "<source>:<IDE folder>" (here
        // "jetbrains-ai:IDE") while the other walks stamp their source exactly.
        EXPECT_TRUE(s.source.starts_with(row.source)) << s.source;
        EXPECT_EQ(s.editor, row.editor);
      }
    }
  }
}

// A folder read by two readers of a row, or walked whole after one of its
// subfolders, gives each of its chats twice.
TEST(ExternalRegistry, NoRowReadsAFolderTwice) {
  // Zed's macOS app folder holds its conversations folder, which is walked
  // first on its own; the export's de-duplication keeps one of each.
  const std::set<std::string_view> twice_on_purpose = {"zed"};
  // True when inner equals outer or lies below it. The '/' check keeps ".config/zed2" from
  // counting as inside ".config/zed". The index is in range, because a strict prefix leaves inner
  // longer than outer.
  auto within = [](std::string_view outer, std::string_view inner) {
    return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  for (const detail::AgentPaths& row : detail::agent_paths()) {
    SCOPED_TRACE(row.key);
    // A row with no roots would pass the walk test without reading anything.
    EXPECT_FALSE(row.roots.empty()) << "its scanner reads no folder";
    bool overlap = false;
    // Each unordered pair is visited once and tested both ways, so the order of the roots does not
    // matter.
    for (size_t i = 0; i < row.roots.size(); ++i) {
      for (size_t j = i + 1; j < row.roots.size(); ++j)
        overlap = overlap || within(row.roots[i], row.roots[j]) || within(row.roots[j], row.roots[i]);
    }
    // Overlap must occur exactly for the listed rows: a new overlap fails here, and so does the
    // "zed" row losing its overlap.
    EXPECT_EQ(overlap, twice_on_purpose.contains(row.key));
  }
}

// Codex CLI's reader takes its rollouts and, beside them, the sessions
// older versions saved as JSON: each once.
TEST(ExternalScanners, CodexRolloutsAndOlderJsonSessionsEachOnce) {
  // A JSONL rollout, whose session_meta payload gives the id "r1", and a plain JSON chat both sit
  // under .codex/sessions. ElementsAre fixes their order and that each appears once.
  Home home;
  write_file(
      home / ".codex/sessions/2025/01/02/rollout-2025-01-02T10-00-00-r1.jsonl",
      R"({"type":"session_meta","payload":{"id":"r1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})"
      "\n");
  home.chat(".codex/sessions/2024", "legacy");
  EXPECT_THAT(ids(detail::scan_agent("codex-cli")), ElementsAre("r1", "legacy"));
}

TEST(ExternalScanners, FirstExistingRootOnly) {
  {
    Home home;  // sessions wins over history even when it holds nothing
    home.folder(".codex/sessions");
    home.chat(".codex/history", "h");
    // The empty sessions folder exists, so history is never read and its chat "h" is skipped.
    EXPECT_TRUE(detail::scan_agent("codex-cli").empty());
    home.chat(".codex/sessions/2025/01/02", "s");
    // With a chat added below sessions, only "s" comes back.
    EXPECT_THAT(ids(detail::scan_agent("codex-cli")), ElementsAre("s"));
  }
  {
    Home home;  // the .codex folder alone: detected, nothing to read
    home.folder(".codex");
    EXPECT_EQ(detected_keys(), std::vector<std::string>{"codex-cli"});
    // Detection and scanning look at different paths: .codex detects the row, but no root under it
    // exists.
    EXPECT_TRUE(detail::scan_agent("codex-cli").empty());
  }
  {
    Home home;
    home.chat("Library/Application Support/Claude", "mac");
    home.chat(".config/Claude", "linux");
    // Both roots exist, and only the first in root order is read.
    EXPECT_THAT(ids(detail::scan_agent("claude-desktop")), ElementsAre("mac"));
  }
  {
    Home home;  // the container without Data does not count as a root
    home.folder("Library/Containers/com.openai.chat");
    home.chat("Library/Application Support/ChatGPT", "app");
    // The bare container still detects the row.
    EXPECT_EQ(detected_keys(), std::vector<std::string>{"chatgpt-desktop"});
    // Data is missing, so the scan falls through to the next root.
    EXPECT_THAT(ids(detail::scan_agent("chatgpt-desktop")), ElementsAre("app"));
  }
}

// Roots are read in root order, not creation order. The chats are written third, first, second,
// and come back as first (Library/Application Support), second (.config) and third
// (AppData/Roaming).
TEST(ExternalScanners, EveryExistingRootInRootOrder) {
  Home home;
  home.chat("AppData/Roaming/Msty", "third");
  home.chat("Library/Application Support/Msty", "first");
  home.chat(".config/Msty", "second");
  EXPECT_THAT(ids(detail::scan_agent("msty")), ElementsAre("first", "second", "third"));
}

// The app-folder root contains the conversations folder, which is also walked on its own. The one
// chat therefore comes back twice, each copy identical and with its single turn.
TEST(ExternalScanners, ZedMacFolderIsWalkedTwice) {
  Home home;
  home.chat("Library/Application Support/Zed/conversations", "z");
  auto sessions = detail::scan_agent("zed");
  ASSERT_EQ(sessions.size(), 2u);
  for (const Session& s : sessions) {
    EXPECT_EQ(s.source, "zed");
    EXPECT_EQ(s.session_id, "z");
    EXPECT_EQ(s.turns.size(), 1u);
  }
}

// Each IDE folder under any base gets its own source key, and only some of its subfolders are
// read. Here those are ai-assistant, junie (at any depth below it, as junie/x shows), chat-history
// and options. The "other" folder and the loose consent.xml at the base are skipped.
TEST(ExternalScanners, JetBrainsSourceKeyPerIdeFolder) {
  Home home;
  home.chat(".config/JetBrains/IntelliJIdea2024.1/ai-assistant", "idea");
  home.chat(".config/JetBrains/PyCharm2024.1/ai-assistant", "py-ai");
  home.chat(".config/JetBrains/PyCharm2024.1/junie/x", "py-junie");
  home.chat(".config/JetBrains/PyCharm2024.1/other", "not-read");
  write_file(home / ".config/JetBrains/consent.xml", "<x/>");
  home.chat("Library/Application Support/JetBrains/WebStorm2023.3/chat-history", "ws");
  home.chat("Library/Application Support/JetBrains/WebStorm2023.3/options", "ws-opt");

  std::vector<std::string> seen;
  for (const Session& s : detail::scan_agent("jetbrains-ai")) {
    EXPECT_EQ(s.editor, "jetbrains");
    // Source and id are joined, so each expectation pins both at once.
    seen.push_back(s.source + " " + s.session_id);
  }
  EXPECT_THAT(seen, UnorderedElementsAre("jetbrains-ai:IntelliJIdea2024.1 idea", "jetbrains-ai:PyCharm2024.1 py-ai",
                                         "jetbrains-ai:PyCharm2024.1 py-junie", "jetbrains-ai:WebStorm2023.3 ws",
                                         "jetbrains-ai:WebStorm2023.3 ws-opt"));
  // Bases come in order: the macOS one first, and within an IDE folder the
  // subfolders in their fixed order.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "jetbrains-ai:WebStorm2023.3 ws-opt");
  EXPECT_EQ(seen[1], "jetbrains-ai:WebStorm2023.3 ws");
}

// A file where the .config/JetBrains base should be makes listing it fail, and the
// filesystem_error reaches the caller rather than being swallowed.
TEST(ExternalScanners, JetBrainsBaseThatCannotBeListedFails) {
  Home home;
  write_file(home / ".config/JetBrains", "a file where a folder should be");
  EXPECT_THROW(detail::scan_agent("jetbrains-ai"), fs::filesystem_error);
}

}  // namespace
}  // namespace quorvel::sources
