/*
 * Finds Cody chat histories in the JSON files under a storage folder. Each file is parsed and
 * walked depth-first, and an object holding an "interactions" array that gives at least one
 * non-empty human or assistant message becomes one session. The walk stops at such an object, so
 * nothing nested inside it is searched. It goes no deeper than eight levels.
 */
#include "sources/editors/cody.h"

#include <system_error>

#include "model/file_budget.h"
#include "model/file_search.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "platform/os.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "cody";
constexpr int kMaxDepth = 8;

void search(json::Element value, int depth, std::string_view fallback_id, std::string_view editor,
            std::vector<Session>& out) {
  // The document root is depth 0; a value at depth 9 is passed over along with everything under
  // it.
  if (depth > kMaxDepth || json::is_null(value)) return;
  if (json::is_object(value)) {
    if (auto interactions = json::get(value, "interactions"); json::is_array(interactions)) {
      std::vector<Turn> turns;
      for (auto interaction : json::array_of(*interactions)) {
        if (!json::is_object(interaction)) continue;
        if (auto q = extract_text(json::get(interaction, "humanMessage")); !q.empty()) {
          turns.push_back(Turn{"user", std::move(q), std::nullopt, std::nullopt, {}});
        }
        if (auto a = extract_text(json::get(interaction, "assistantMessage")); !a.empty()) {
          turns.push_back(Turn{"assistant", std::move(a), std::nullopt, std::nullopt, {}});
        }
      }
      if (!turns.empty()) {
        Session s;
        s.source = std::string(kSource);
        s.editor = std::string(editor);
        auto id = json::first_non_empty(value, {"id", "chatID"});
        // An "id" or "chatID" names the session. When neither has a value, the file's stem stands
        // in, so two id-less chats in one file share it.
        s.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
        s.title = json::text_form(json::first_non_empty(value, {"chatTitle", "title"}));
        s.created = to_iso(json::get(value, "lastInteractionTimestamp"));
        s.turns = std::move(turns);
        out.push_back(std::move(s));
        return;
      }
    }
    // An object that gave no turns is searched through each of its values.
    for (auto field : json::object_of(value)) search(field.value, depth + 1, fallback_id, editor, out);
  } else if (json::is_array(value)) {
    for (auto item : json::array_of(value)) search(item, depth + 1, fallback_id, editor, out);
  }
}

}  // namespace

namespace detail {

std::vector<Session> cody_extract(json::Element content, std::string_view fallback_id, std::string_view editor) {
  std::vector<Session> out;
  search(content, 0, fallback_id, editor, out);
  return out;
}

}  // namespace detail

std::vector<Session> parse_cody_storage(const fs::path& folder, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  json::Reader reader;
  search_files(kSource, folder, [&](const fs::path& path, std::string_view name) {
    if (!name_ends_with(name, ".json") || pass_over_file(kSource, path)) return;
    read_store_file(kSource, path, [&] {
      auto content = reader.parse_file(path, file_budget());
      if (!content) {
        if (const std::string& why = reader.load_error(); !why.empty()) report_file_unreadable(kSource, path, why);
        return;
      }
      // The stem, such as "history" for history.json, names a chat without an id. Each session
      // then records the file it came from.
      for (auto& s : detail::cody_extract(*content, path.stem().string(), editor)) {
        s.origin = path.string();
        out.push_back(std::move(s));
      }
    });
  });
  return out;
}

}  // namespace quorvel::sources
