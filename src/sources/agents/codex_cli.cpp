#include "sources/agents/codex_cli.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "model/file_budget.h"
#include "model/file_search.h"
#include "model/handoff.h"
#include "model/images.h"
#include "model/json_lines.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "model/tool_calls.h"
#include "platform/os.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "codex-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kExtension = ".jsonl";
constexpr std::string_view kUnit = "line";

// What a line of a rollout is, by its `type`.
enum class LineKind {
  Meta,       // the session's id, folder and start
  Item,       // a message, tool call or tool result (the payload)
  Context,    // the settings of the turn that follows, its model among them
  World,      // the same settings as a whole
  Compacted,  // the summary that took the place of the history before it
  Skipped,    // the UI's events and the token counts: copies and bookkeeping
};

struct LineKindOf {
  std::string_view type;
  LineKind kind;
};

constexpr std::array<LineKindOf, 7> kLineKinds{{
    {"session_meta", LineKind::Meta},
    {"response_item", LineKind::Item},
    {"turn_context", LineKind::Context},
    {"world_state", LineKind::World},
    {"compacted", LineKind::Compacted},
    {"event_msg", LineKind::Skipped},
    {"token_usage_record", LineKind::Skipped},
}};

// What an item is, by its `type`. Early rollouts wrote each item as a line
// of its own, so these are line types too.
enum class ItemKind {
  Message,
  FunctionCall,  // name, and its arguments as JSON text
  CustomCall,    // name, and its input as free text
  ActionCall,    // a built-in tool: no name stored, its arguments under `action`
  Output,        // the result of a call
  Skipped,       // the model's reasoning, the CLI's undo snapshots
};

struct ItemKindOf {
  std::string_view type;
  ItemKind kind;
  std::string_view tool;  // the name of a built-in tool
};

constexpr std::array<ItemKindOf, 9> kItemKinds{{
    {"message", ItemKind::Message, {}},
    {"function_call", ItemKind::FunctionCall, {}},
    {"custom_tool_call", ItemKind::CustomCall, {}},
    {"local_shell_call", ItemKind::ActionCall, "local_shell"},
    {"web_search_call", ItemKind::ActionCall, "web_search"},
    {"function_call_output", ItemKind::Output, {}},
    {"custom_tool_call_output", ItemKind::Output, {}},
    {"reasoning", ItemKind::Skipped, {}},
    {"ghost_snapshot", ItemKind::Skipped, {}},
}};

// Where the settings lines name the model, tried in order; empty keys end
// a path.
using KeyPath = std::array<std::string_view, 4>;
constexpr std::array<KeyPath, 3> kContextModel{{
    {"model"},
    {"collaboration_mode", "settings", "model"},
    {"collaboration_mode", "model"},
}};
constexpr std::array<KeyPath, 3> kWorldModel{{
    {"state", "model"},
    {"state", "collaboration_mode", "settings", "model"},
    {"state", "collaboration_mode", "model"},
}};

// Content item types that carry the words of a message.
constexpr std::array<std::string_view, 2> kTextItems{"input_text", "output_text"};

// Roles under which the agent stores its own instructions.
constexpr std::array<std::string_view, 2> kHiddenRoles{"developer", "system"};

// Openings of the texts the agent sends as user messages on its own: the
// environment description and the project's instruction files (older and
// newer wording). The person never typed them; they are left out.
constexpr std::array<std::string_view, 3> kPreambles{"<environment_context>", "<user_instructions>",
                                                     "# AGENTS.md instructions for "};

// Openings of user messages that are the CLI's own markers: kept, as text
// the CLI put into the chat.
constexpr std::array<std::string_view, 1> kMarkers{"<turn_aborted>"};

template <size_t N>
bool starts_with_one_of(std::string_view text, const std::array<std::string_view, N>& openings) {
  const std::string_view t = trim_view(text);
  return std::any_of(openings.begin(), openings.end(), [&](std::string_view o) { return t.starts_with(o); });
}

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

template <typename Row, size_t N>
const Row* find_row(const std::array<Row, N>& table, std::string_view type) {
  for (const Row& r : table) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

json::Opt at_path(json::Element v, const KeyPath& path) {
  json::Opt cur = v;
  for (std::string_view key : path) {
    if (key.empty()) break;
    cur = json::get(cur, key);
  }
  return cur;
}

template <size_t N>
std::optional<std::string> first_text_at(json::Element v, const std::array<KeyPath, N>& paths) {
  for (const KeyPath& path : paths) {
    json::Opt found = at_path(v, path);
    if (json::is_text(found) && !json::text(found).empty()) return std::string(json::text(found));
  }
  return std::nullopt;
}

// What a rollout has told so far.
struct Rollout {
  std::optional<std::string> id;
  std::optional<std::string> workspace;
  std::optional<std::string> started;
  std::optional<std::string> model;  // of the current turn
  std::vector<Turn> turns;
  bool has_header = false;
  bool holds_something = false;  // a line besides the session header
  json::Reader nested;           // for JSON stored as text inside a line
};

void take_meta(json::Element meta, const json::Opt& line_time, Rollout& r) {
  // A rollout continued from another repeats that one's header after its own.
  if (r.has_header) return;
  r.has_header = true;
  if (json::Opt id = json::get(meta, "id"); !json::is_empty(id)) r.id = json::text_form(id);
  if (json::Opt cwd = json::get(meta, "cwd"); !json::is_empty(cwd)) r.workspace = json::text_form(cwd);
  json::Opt when = json::get(meta, "timestamp");
  r.started = to_iso(json::is_empty(when) ? line_time : when);
}

// The texts of the message's text items, one per line. A user message
// loses the items that are preambles.
std::string message_text(const json::Opt& content, bool user) {
  std::string out;
  const auto add = [&](std::string_view piece) {
    if (piece.empty() || (user && starts_with_one_of(piece, kPreambles))) return;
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

void take_message(json::Element item, std::optional<std::string> stamp, Rollout& r) {
  const json::Opt stored_role = json::get(item, "role");
  if (json::is_empty(stored_role)) return;
  std::string role = json::text_form(stored_role).value_or(std::string());
  if (one_of(role, kHiddenRoles)) return;

  const json::Opt content = json::get(item, "content");
  const bool user = role == "user";
  std::string text = message_text(content, user);
  std::vector<ImageAttachment> images = extract_images(content);
  if (text.empty() && images.empty()) return;
  std::optional<std::string> model;
  if (user) {
    if (starts_with_one_of(text, kMarkers)) role = kSystemRole;
  } else {
    model = r.model;
  }
  r.turns.push_back(Turn{std::move(role), std::move(text), std::move(stamp), std::move(model), std::move(images)});
}

// The text of a call's result: plain text, text that is JSON holding the
// text under `output`, or a list of text items.
std::string output_text(const json::Opt& output, json::Reader& nested) {
  if (json::is_text(output)) {
    const std::string_view text = json::text(output);
    if (trim_view(text).starts_with('{')) {
      json::Opt doc = nested.parse(text);
      if (json::Opt inner = json::get(doc, "output"); json::is_text(inner)) return std::string(json::text(inner));
    }
    return std::string(text);
  }
  if (json::is_object(output)) return extract_text(json::first_non_empty(*output, {"output", "content"}));
  std::string out;
  if (json::is_array(output)) {
    for (json::Element item : json::array_of(*output)) {
      std::string_view piece = json::text(json::get(item, "text"));
      if (json::is_text(item)) piece = json::text(item);
      if (piece.empty()) continue;
      // Pieces that end a line of their own join without a blank line.
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += piece;
    }
  }
  return out;
}

void take_item(json::Element item, std::optional<std::string> stamp, Rollout& r) {
  const json::Opt type = json::get(item, "type");
  const ItemKindOf* row = json::is_text(type) ? find_row(kItemKinds, json::text(type)) : nullptr;
  if (row == nullptr) {
    report_unknown_records(kSource, kUnit, json::text_form(type).value_or(std::string()));
    return;
  }
  std::string text;
  switch (row->kind) {
    case ItemKind::Message:
      take_message(item, std::move(stamp), r);
      return;
    case ItemKind::Skipped:
      return;
    case ItemKind::FunctionCall: {
      const std::string_view name = json::text(json::get(item, "name"));
      const json::Opt args = json::get(item, "arguments");
      text = json::is_text(args) ? tool_call_text(name, r.nested.parse(json::text(args))) : tool_call_text(name, args);
      break;
    }
    case ItemKind::CustomCall: {
      const json::Opt input = json::get(item, "input");
      std::optional<std::string> argument;
      if (json::is_text(input) && !trim_view(json::text(input)).empty()) argument = trim(json::text(input));
      text = tool_call_text(json::text(json::get(item, "name")), argument);
      break;
    }
    case ItemKind::ActionCall:
      text = tool_call_text(row->tool, json::get(item, "action"));
      break;
    case ItemKind::Output:
      text = output_text(json::get(item, "output"), r.nested);
      break;
  }
  if (auto t = tool_turn(text, std::move(stamp), r.model)) r.turns.push_back(std::move(*t));
}

void read_line(json::Element line, Rollout& r) {
  const json::Opt type = json::get(line, "type");
  const json::Opt when = json::get(line, "timestamp");
  if (!type) {
    // Early rollouts: a bare header line first, then state lines.
    if (json::has(line, "id") && !json::has(line, "record_type")) {
      take_meta(line, when, r);
      return;
    }
    r.holds_something = true;
    if (!json::has(line, "record_type")) report_unknown_records(kSource, kUnit, "");
    return;
  }
  const std::string_view kind = json::text(type);
  const LineKindOf* row = json::is_text(type) ? find_row(kLineKinds, kind) : nullptr;
  const json::Opt payload = json::get(line, "payload");
  if (row != nullptr && row->kind == LineKind::Meta) {
    if (json::is_object(payload)) take_meta(*payload, when, r);
    return;
  }
  r.holds_something = true;
  if (row == nullptr) {
    if (json::is_text(type) && find_row(kItemKinds, kind) != nullptr) {
      take_item(line, to_iso(when), r);
    } else {
      report_unknown_records(kSource, kUnit, json::text_form(type).value_or(std::string()));
    }
    return;
  }
  switch (row->kind) {
    case LineKind::Item:
      if (json::is_object(payload)) {
        take_item(*payload, to_iso(when), r);
      } else {
        report_unknown_records(kSource, kUnit, "");
      }
      return;
    case LineKind::Context:
      if (json::is_object(payload)) {
        if (auto model = first_text_at(*payload, kContextModel)) r.model = std::move(model);
      }
      return;
    case LineKind::World:
      if (json::is_object(payload)) {
        if (auto model = first_text_at(*payload, kWorldModel)) r.model = std::move(model);
      }
      return;
    case LineKind::Compacted: {
      std::string summary = trim(extract_text(json::get(payload, "message")));
      if (!summary.empty()) r.turns.push_back(Turn{std::string(kSystemRole), std::move(summary), to_iso(when), {}, {}});
      return;
    }
    case LineKind::Meta:
    case LineKind::Skipped:
      return;
  }
}

bool is_rollout_name(std::string_view name) {
  return name.size() > kExtension.size() && name_ends_with(name, kExtension);
}

}  // namespace

namespace detail {

std::optional<Session> parse_codex_rollout(json::Reader& reader, const fs::path& path) {
  Rollout r;
  JsonLinesStats stats;
  if (!read_json_lines(
          reader, path, [&](json::Element line) { read_line(line, r); }, stats)) {
    report_file_unreadable(kSource, path, stats.error);
    return std::nullopt;
  }
  if (stats.broken > 0) {
    r.holds_something = true;
    report_broken_records(kSource, kUnit, stats.broken);
  }
  if (r.turns.empty()) {
    if (r.holds_something) report_file_gave_nothing(kSource, path);
    return std::nullopt;
  }

  std::optional<std::string> created = std::move(r.started);
  for (size_t i = 0; !created && i < r.turns.size(); ++i) created = r.turns[i].timestamp;
  return Session{std::string(kSource),
                 std::string(kEditor),
                 std::move(r.workspace),
                 std::nullopt,
                 r.id ? std::move(*r.id) : path.stem().string(),
                 std::nullopt,
                 std::move(created),
                 std::move(r.turns),
                 path.string()};
}

}  // namespace detail

std::vector<Session> parse_codex_rollouts() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".codex" / "sessions";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return sessions;

  json::Reader reader;
  search_files(kSource, root, [&](const fs::path& file, std::string_view name) {
    if (!is_rollout_name(name) || pass_over_file(kSource, file)) return;
    read_store_file(kSource, file, [&] {
      if (auto session = detail::parse_codex_rollout(reader, file)) {
        if (!hand_over(*session)) sessions.push_back(std::move(*session));
      }
    });
  });
  return sessions;
}

std::vector<Session> parse_codex_cli() {
  const fs::path codex = platform::home_dir() / ".codex";
  const fs::path sessions = codex / "sessions";
  std::error_code ec;
  if (!fs::exists(sessions, ec)) return parse_generic_dir(codex / "history", kSource, kEditor);
  std::vector<Session> out = parse_codex_rollouts();
  // The walk reads only JSON files and state.vscdb databases, never a
  // rollout, so no file gives two sessions.
  for (Session& s : parse_generic_dir(sessions, kSource, kEditor)) out.push_back(std::move(s));
  return out;
}

}  // namespace quorvel::sources
