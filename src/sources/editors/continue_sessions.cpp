#include "sources/editors/continue_sessions.h"

#include <system_error>

#include "model/file_search.h"
#include "model/text.h"
#include "platform/os.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace detail {

std::optional<Session> continue_session(json::Element content, std::string_view fallback_id, std::string_view editor) {
  if (!json::is_object(content)) return std::nullopt;
  Session s;
  s.source = "continue";
  s.editor = std::string(editor);

  if (auto list = json::first_non_empty(content, {"history", "messages"}); json::is_array(list)) {
    for (auto entry : json::array_of(*list)) {
      if (!json::is_object(entry)) continue;
      json::Opt message = json::has(entry, "message") ? json::get(entry, "message") : json::Opt(entry);
      if (!json::is_object(message)) continue;
      std::string text = extract_text(json::get(*message, "content"));
      if (text.empty()) continue;
      auto role = json::get(*message, "role");
      // A null role (not expected here) reads like a missing one.
      s.turns.push_back(Turn{
          role ? json::text_form(role).value_or("user") : "user", std::move(text), std::nullopt, std::nullopt, {}});
    }
  }
  if (s.turns.empty()) return std::nullopt;

  auto id = json::get(content, "sessionId");
  s.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
  s.workspace = json::text_form(json::get(content, "workspaceDirectory"));
  s.title = json::text_form(json::get(content, "title"));
  // Continue writes the creation time as milliseconds in a string.
  s.created = to_iso_digits(json::get(content, "dateCreated"));
  return s;
}

}  // namespace detail

std::vector<Session> parse_continue_sessions(const fs::path& sessions_dir, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::exists(sessions_dir, ec)) return out;
  json::Reader reader;
  fs::directory_iterator it(sessions_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code kind_ec;
    // Only regular files (or links to them): a pipe or device is never opened.
    if (!name_ends_with(path.filename().string(), ".json") || !it->is_regular_file(kind_ec)) continue;
    auto content = reader.parse_file(path);
    if (!content) continue;
    if (auto s = detail::continue_session(*content, path.stem().string(), editor); s) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace quorvel::sources
