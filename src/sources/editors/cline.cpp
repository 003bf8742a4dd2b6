#include "sources/editors/cline.h"

#include <system_error>

#include "model/text.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// A role stored as something other than text (not expected) still needs a
// text; null reads like a missing role.
std::string stored_role(json::Element message) {
  auto role = json::get(message, "role");
  if (!role) return "user";
  return json::text_form(role).value_or("user");
}

}  // namespace

namespace detail {

std::optional<Session> parse_cline_task(const fs::path& task_dir, std::string_view source, std::string_view editor,
                                        json::Reader& reader) {
  Session s;
  s.source = std::string(source);
  s.editor = std::string(editor);
  s.session_id = task_dir.filename().string();

  if (auto meta = reader.parse_file(task_dir / "task_metadata.json"); json::is_object(meta)) {
    s.title = json::text_form(json::first_non_empty(*meta, {"task", "title"}));
    s.created = to_iso(json::first_non_empty(*meta, {"createdAt", "ts"}));
  }

  if (auto history = reader.parse_file(task_dir / "api_conversation_history.json"); json::is_array(history)) {
    for (auto message : json::array_of(*history)) {
      if (!json::is_object(message)) continue;
      std::string text = extract_text(json::get(message, "content"));
      if (text.empty()) continue;
      s.turns.push_back(Turn{stored_role(message), std::move(text), std::nullopt, std::nullopt, {}});
    }
  }

  // The UI log only stands in when the API history gave nothing.
  if (s.turns.empty()) {
    if (auto log = reader.parse_file(task_dir / "ui_messages.json"); json::is_array(log)) {
      for (auto message : json::array_of(*log)) {
        if (!json::is_object(message)) continue;
        std::string text = extract_text(json::get(message, "text"));
        if (text.empty()) continue;
        auto type = json::get(message, "type");
        bool asked = json::is_text(type) && json::text(type) == "ask";
        auto timestamp = to_iso(json::get(message, "ts"));
        if (!s.created) s.created = timestamp;
        s.turns.push_back(Turn{asked ? "user" : "assistant", std::move(text), std::move(timestamp), std::nullopt, {}});
      }
    }
  }

  if (s.turns.empty()) return std::nullopt;
  return s;
}

std::optional<Session> parse_cline_task(const fs::path& task_dir, std::string_view source, std::string_view editor) {
  json::Reader reader;
  return parse_cline_task(task_dir, source, editor, reader);
}

}  // namespace detail

std::vector<Session> parse_cline_tasks(const fs::path& tasks_dir, std::string_view source, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::exists(tasks_dir, ec)) return out;
  json::Reader reader;
  // Listing failures throw on purpose: the caller reports them for this target.
  for (const auto& entry : fs::directory_iterator(tasks_dir)) {
    if (!entry.is_directory(ec)) continue;
    if (auto s = detail::parse_cline_task(entry.path(), source, editor, reader); s) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace quorvel::sources
