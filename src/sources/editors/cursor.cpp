/*
 * Finds chat conversations in the JSON value of one workspace-database row and turns each message
 * object into a turn with an author, text, time and images. `search` walks nested objects and
 * arrays down to a depth limit. It stops at the first object whose "conversation", "messages" or
 * "bubbles" list yields turns, and builds one session from that object. `expect_composers_in`
 * compares the ids a composer list names with the sessions found, and each id without a session is
 * reported as expected in the global database. `kCursorDbParser` plugs `cursor_extract` into the
 * shared workspace-database reader.
 */
#include "sources/editors/cursor.h"

#include <array>
#include <unordered_set>

#include "model/images.h"
#include "model/read_report.h"
#include "model/text.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace {

// Stamped on every session; `expect_composers_in` counts only sessions carrying this source.
constexpr std::string_view kSource = "cursor";
// `search` starts at depth 0, so a value reached at depth 11 or deeper is never looked at.
constexpr int kMaxDepth = 10;
constexpr std::array<std::string_view, 4> kKeyWords = {"aichat", "composer", "cursor.chat", "interactive"};
// Tried in this order on each object; the first list that yields turns wins and the later keys are
// not tried.
constexpr std::array<std::string_view, 3> kListKeys = {"conversation", "messages", "bubbles"};

// How a message's "type" names its author when it has no "role".
struct TypeRole {
  // When set, the row matches a numeric type equal to it and `text` is ignored; when unset, the
  // row matches a text type equal to `text`.
  std::optional<double> number;
  std::string_view text;
  std::string_view role;
};
constexpr std::array<TypeRole, 7> kTypeRoles = {{
    {1.0, {}, "user"},
    {std::nullopt, "user", "user"},
    {std::nullopt, "human", "user"},
    {2.0, {}, "assistant"},
    {std::nullopt, "ai", "assistant"},
    {std::nullopt, "assistant", "assistant"},
    {std::nullopt, "bot", "assistant"},
}};
constexpr std::string_view kDefaultRole = "user";

// A non-empty "role" is taken as written, so "system" stays "system". Otherwise the type decides:
// type 2 or "ai" gives "assistant". Type 3, the text "1", an unknown word or no type gives "user".
std::string role_of(json::Element entry) {
  if (auto role = json::get(entry, "role"); !json::is_empty(role)) return json::text_form(role).value_or("");
  auto type = json::get(entry, "type");
  if (!type) return std::string(kDefaultRole);
  bool is_text = json::is_text(*type);
  // A text type is never read as a number, so the text "2" matches no numeric row and falls to the
  // default.
  std::optional<double> number = is_text ? std::nullopt : json::number(*type);
  for (const auto& row : kTypeRoles) {
    if (row.number ? (number && *number == *row.number) : (is_text && json::text(*type) == row.text)) {
      return std::string(row.role);
    }
  }
  return std::string(kDefaultRole);
}

Session make_session(json::Element container, std::vector<Turn> turns, std::string_view key, std::string_view editor,
                     const std::optional<std::string>& workspace, std::string_view hash) {
  Session s;
  s.source = std::string(kSource);
  s.editor = std::string(editor);
  s.workspace = workspace;
  s.workspace_hash = std::string(hash);
  // Chat tabs carry their own id; without it all tabs of a workspace would
  // share the row's and could be taken for copies of each other.
  auto id = json::first_non_empty(container, {"composerId", "tabId", "id"});
  if (json::is_empty(id)) {
    s.session_id = std::string(hash) + ":" + std::string(key);
  } else {
    s.session_id = json::text_form(id).value_or("");
  }
  s.title = json::text_form(json::first_non_empty(container, {"chatTitle", "name", "title"}));
  s.created = to_iso(json::get(container, "createdAt"));
  s.turns = std::move(turns);
  return s;
}

void search(json::Element value, int depth, std::string_view key, std::string_view editor,
            const std::optional<std::string>& workspace, std::string_view hash, std::vector<Session>& out) {
  // Null values and anything past the depth limit end the walk on that branch quietly.
  if (depth > kMaxDepth || json::is_null(value)) return;
  if (json::is_object(value)) {
    for (auto list_key : kListKeys) {
      auto list = json::get(value, list_key);
      if (!json::is_array(list)) continue;
      auto entries = json::array_of(*list);
      // Empty arrays, and arrays `looks_like_messages` rejects, are passed over so the next list
      // key can be tried.
      if (entries.size() == 0 || !looks_like_messages(entries)) continue;
      auto turns = detail::cursor_turns(entries);
      if (!turns.empty()) {
        out.push_back(make_session(value, std::move(turns), key, editor, workspace, hash));
        // Returning here keeps the object's own fields from being searched, so one object gives at
        // most one session.
        return;
      }
    }
    // No message list gave turns, so each field is searched one level deeper; arrays are walked
    // item by item below.
    for (auto field : json::object_of(value)) search(field.value, depth + 1, key, editor, workspace, hash, out);
  } else if (json::is_array(value)) {
    for (auto item : json::array_of(value)) search(item, depth + 1, key, editor, workspace, hash, out);
  }
}

}  // namespace

bool cursor_key_matches(std::string_view key) { return key_has_word(key, kKeyWords); }

// Entries with no `composerId`, an empty one, or an object or array id are skipped. A numeric id
// is kept in its text form.
std::vector<std::string> named_composers(json::Element list) {
  std::vector<std::string> ids;
  auto all = json::get(list, "allComposers");
  if (!json::is_array(all)) return ids;
  for (auto entry : json::array_of(*all)) {
    auto id = json::get(entry, "composerId");
    if (json::is_empty(id) || json::is_object(id) || json::is_array(id)) continue;
    ids.push_back(json::text_form(id).value_or(""));
  }
  return ids;
}

void expect_composers_in(const std::filesystem::path& store, const std::vector<std::string>& named,
                         const std::vector<Session>& found, const std::optional<std::string>& workspace,
                         std::string_view workspace_hash) {
  // Views into `found`'s session ids; they stay valid only while `found` is unchanged.
  std::unordered_set<std::string_view> here;
  for (const Session& s : found) {
    // A session with no turns does not count, so an id that only yielded an empty session is still
    // reported.
    if (s.source == kSource && !s.turns.empty()) here.insert(s.session_id);
  }
  const std::optional<std::string> hash{std::string(workspace_hash)};
  for (const std::string& id : named) {
    if (!here.contains(id)) report_expected_elsewhere(kSource, "composer", store, id, workspace, hash);
  }
}

// Text and the first image source both come from the first non-empty of "text", "content" and
// "message".
std::optional<Turn> cursor_turn(json::Element entry, bool images_in_context) {
  auto part = json::first_non_empty(entry, {"text", "content", "message"});
  std::string text = extract_text(part);
  auto images = extract_images(part);
  if (images_in_context) {
    for (auto& image : extract_images(json::get(entry, "context"))) images.push_back(std::move(image));
  }
  for (auto& image : extract_images(json::get(entry, "attachments"))) images.push_back(std::move(image));
  // A message with images but no text still becomes a turn, with empty content.
  if (text.empty() && images.empty()) return std::nullopt;
  // The time comes from "timestamp", else "createdAt"; no model is ever set here.
  return Turn{role_of(entry), std::move(text), to_iso(json::first_non_empty(entry, {"timestamp", "createdAt"})),
              std::nullopt, std::move(images)};
}

namespace detail {

std::vector<Turn> cursor_turns(json::Array entries) {
  std::vector<Turn> turns;
  for (auto entry : entries) {
    // Non-object entries are skipped, and context images are not gathered on this path.
    if (!json::is_object(entry)) continue;
    if (auto turn = cursor_turn(entry)) turns.push_back(std::move(*turn));
  }
  return turns;
}

}  // namespace detail

void cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                    const std::optional<std::string>& workspace, std::string_view workspace_hash,
                    std::vector<Session>& out) {
  // Appends to `out` without clearing it, so rows can accumulate into one vector.
  search(value, 0, key, editor, workspace, workspace_hash, out);
}

std::vector<Session> cursor_extract(json::Element value, std::string_view key, std::string_view editor,
                                    const std::optional<std::string>& workspace, std::string_view workspace_hash) {
  std::vector<Session> out;
  search(value, 0, key, editor, workspace, workspace_hash, out);
  return out;
}

const WorkspaceDbParser kCursorDbParser{kSource, kKeyWords, cursor_extract};

std::vector<Session> parse_cursor_db(const std::filesystem::path& db_path, std::string_view editor,
                                     const std::optional<std::string>& workspace, std::string_view workspace_hash) {
  return read_workspace_db(db_path, {kCursorDbParser}, editor, workspace, workspace_hash);
}

}  // namespace quorvel::sources
