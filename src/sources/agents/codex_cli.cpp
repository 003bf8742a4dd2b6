#include "sources/agents/codex_cli.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "model/file_search.h"
#include "model/json_lines.h"
#include "model/text.h"
#include "platform/os.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "codex-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kExtension = ".jsonl";

// Content item types that carry the words of a message.
constexpr std::array<std::string_view, 2> kTextItems{"input_text", "output_text"};

// Roles under which the agent stores its own instructions.
constexpr std::array<std::string_view, 2> kHiddenRoles{"developer", "system"};

// Openings of the texts the agent sends as user messages on its own: the
// environment description and the project's instruction files (older and
// newer wording). The person never typed them.
constexpr std::array<std::string_view, 3> kPreambles{"<environment_context>", "<user_instructions>",
                                                     "# AGENTS.md instructions for "};

bool is_preamble(std::string_view text) {
  const std::string_view t = trim_view(text);
  for (std::string_view p : kPreambles) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  for (std::string_view x : set) {
    if (s == x) return true;
  }
  return false;
}

// What a rollout has told so far.
struct Rollout {
  std::optional<std::string> id;
  std::optional<std::string> workspace;
  std::vector<Turn> turns;
};

void take_meta(json::Element meta, Rollout& r) {
  if (json::Opt id = json::get(meta, "id"); !r.id && !json::is_empty(id)) r.id = json::text_form(id);
  if (json::Opt cwd = json::get(meta, "cwd"); !r.workspace && !json::is_empty(cwd)) {
    r.workspace = json::text_form(cwd);
  }
}

// The texts of the message's text items, one per line. A user message
// loses the items that are preambles.
std::string message_text(const json::Opt& content, bool user) {
  std::string out;
  const auto add = [&](std::string_view piece) {
    if (piece.empty() || (user && is_preamble(piece))) return;
    if (!out.empty()) out += '\n';
    out += piece;
  };
  if (json::is_text(content)) {
    add(json::text(content));
  } else if (json::is_array(content)) {
    for (json::Element item : json::array_of(*content)) {
      if (json::is_object(item) && one_of(json::text(json::get(item, "type")), kTextItems)) {
        add(json::text(json::get(item, "text")));
      }
    }
  }
  return trim(out);
}

void read_line(json::Element line, Rollout& r) {
  const json::Opt type = json::get(line, "type");
  const std::string_view kind = json::text(type);
  const json::Opt payload = json::get(line, "payload");

  json::Opt item;
  if (kind == "session_meta") {
    if (json::is_object(payload)) take_meta(*payload, r);
    return;
  } else if (kind == "response_item") {
    item = payload;
  } else if (kind == "message") {
    // Early rollouts wrote each item as a line of its own, after a first
    // line that holds the session's id.
    item = line;
  } else if (!type && json::has(line, "id")) {
    take_meta(line, r);
    return;
  }
  if (!json::is_object(item) || json::text(json::get(*item, "type")) != "message") return;

  const json::Opt stored_role = json::get(*item, "role");
  if (json::is_empty(stored_role)) return;
  std::string role = json::text_form(stored_role).value_or(std::string());
  if (one_of(role, kHiddenRoles)) return;

  std::string text = message_text(json::get(*item, "content"), role == "user");
  if (text.empty()) return;
  r.turns.push_back(Turn{std::move(role), std::move(text), to_iso(json::get(line, "timestamp")), std::nullopt, {}});
}

bool is_rollout_name(std::string_view name) {
  return name.size() > kExtension.size() && name_ends_with(name, kExtension);
}

}  // namespace

namespace detail {

std::optional<Session> parse_codex_rollout(json::Reader& reader, const fs::path& path) {
  Rollout r;
  if (!read_json_lines(reader, path, [&](json::Element line) { read_line(line, r); })) return std::nullopt;
  if (r.turns.empty()) return std::nullopt;

  // The conversation begins with its first message, not with the start of
  // the program, which may have sat idle before it.
  std::optional<std::string> created;
  for (const Turn& t : r.turns) {
    if (t.timestamp) {
      created = t.timestamp;
      break;
    }
  }
  return Session{std::string(kSource),
                 std::string(kEditor),
                 std::move(r.workspace),
                 std::nullopt,
                 r.id ? std::move(*r.id) : path.stem().string(),
                 std::nullopt,
                 std::move(created),
                 std::move(r.turns)};
}

}  // namespace detail

std::vector<Session> parse_codex_rollouts() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".codex" / "sessions";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return sessions;

  json::Reader reader;
  search_files(root, [&](const fs::path& file, std::string_view name) {
    if (!is_rollout_name(name)) return;
    if (auto session = detail::parse_codex_rollout(reader, file)) sessions.push_back(std::move(*session));
  });
  return sessions;
}

}  // namespace quorvel::sources
