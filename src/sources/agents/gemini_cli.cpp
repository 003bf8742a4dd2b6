#include "sources/agents/gemini_cli.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "model/file_search.h"
#include "model/text.h"
#include "platform/os.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "gemini-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kChatPrefix = "session-";
constexpr std::string_view kChatSuffix = ".json";

// Message types and the roles they stand for; other types (the tool's
// info, warning and error notes) keep their own name as the role.
struct RoleOf {
  std::string_view type;
  std::string_view role;
};
constexpr std::array<RoleOf, 2> kRoles{{{"user", "user"}, {"gemini", "assistant"}}};

std::string role_of(const json::Opt& type) {
  if (json::is_empty(type)) return "user";
  std::string stored = json::text_form(type).value_or(std::string());
  for (const RoleOf& r : kRoles) {
    if (stored == r.type) return std::string(r.role);
  }
  return stored;
}

bool is_chat_name(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.size() >= kChatPrefix.size() + kChatSuffix.size() &&
         name_equals(std::string_view(name).substr(0, kChatPrefix.size()), kChatPrefix) &&
         name_ends_with(name, kChatSuffix);
}

}  // namespace

namespace detail {

std::optional<Session> parse_gemini_chat(json::Reader& reader, const fs::path& path) {
  // The same size limit as the folder walk that also meets these files, so
  // that both read the same files.
  json::Opt doc = reader.parse_file(path, kMaxGenericJsonBytes);
  if (!json::is_object(doc)) return std::nullopt;
  json::Opt messages = json::get(*doc, "messages");
  if (!json::is_array(messages)) return std::nullopt;

  // Messages are kept by the rule of the folder walk (an object with text
  // under content, text or message), so that both give the same number of
  // turns and the export's de-duplication keeps only this record.
  std::vector<Turn> turns;
  for (json::Element m : json::array_of(*messages)) {
    if (!json::is_object(m)) continue;
    std::string text = extract_text(json::first_non_empty(m, {"content", "text", "message"}));
    if (text.empty()) continue;
    json::Opt model = json::get(m, "model");
    turns.push_back(Turn{role_of(json::get(m, "type")),
                         std::move(text),
                         to_iso(json::get(m, "timestamp")),
                         json::is_empty(model) ? std::nullopt : json::text_form(model),
                         {}});
  }
  if (turns.empty()) return std::nullopt;

  const json::Opt start = json::get(*doc, "startTime");
  std::optional<std::string> created = json::is_empty(start) ? std::nullopt : to_iso(start);
  for (size_t i = 0; !created && i < turns.size(); ++i) created = turns[i].timestamp;
  const json::Opt id = json::get(*doc, "sessionId");
  return Session{std::string(kSource),
                 std::string(kEditor),
                 std::nullopt,
                 std::nullopt,
                 json::is_empty(id) ? path.stem().string() : json::text_form(id).value_or(std::string()),
                 std::nullopt,
                 std::move(created),
                 std::move(turns)};
}

}  // namespace detail

std::vector<Session> parse_gemini_chats() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".gemini" / "tmp";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return sessions;

  json::Reader reader;
  fs::directory_iterator project(root, ec);
  for (; !ec && project != fs::directory_iterator(); project.increment(ec)) {
    std::error_code sec;
    if (!project->is_directory(sec)) continue;
    fs::directory_iterator it(project->path() / "chats", sec);
    for (; !sec && it != fs::directory_iterator(); it.increment(sec)) {
      std::error_code fec;
      // Regular files only (through links): a named pipe would block the read.
      if (!is_chat_name(it->path()) || !it->is_regular_file(fec)) continue;
      if (auto session = detail::parse_gemini_chat(reader, it->path())) sessions.push_back(std::move(*session));
    }
  }
  return sessions;
}

}  // namespace quorvel::sources
