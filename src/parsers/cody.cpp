/*
 * Gathers Cody chat records from the JSON files below one storage folder. find_json lists the
 * files depth first, each is parsed with one shared reader, and _cody_extract walks the parsed
 * value through search. Any object holding an "interactions" array that gives at least one user or
 * assistant turn becomes a session; the file's stem stands in for a missing id.
 */
#include "parsers/cody.h"

#include <system_error>

#include "parsers/text.h"
#include "platform/os.h"

namespace quorvel::parsers {

namespace fs = std::filesystem;

namespace {

// Nesting levels deeper than this are never searched; the root is level 0.
constexpr int kMaxDepth = 8;

void search(json::Element value, int depth, std::string_view fallback_id, std::string_view editor,
            std::vector<Session>& out) {
  // Null values and anything past the depth limit end the walk on that branch.
  if (depth > kMaxDepth || json::is_null(value)) return;
  if (json::is_object(value)) {
    if (auto interactions = json::get(value, "interactions"); json::is_array(interactions)) {
      std::vector<Turn> turns;
      for (auto interaction : json::array_of(*interactions)) {
        if (!json::is_object(interaction)) continue;
        if (auto q = _extract_text(json::get(interaction, "humanMessage")); !q.empty()) {
          turns.push_back(Turn{"user", std::move(q), std::nullopt, std::nullopt, {}});
        }
        if (auto a = _extract_text(json::get(interaction, "assistantMessage")); !a.empty()) {
          turns.push_back(Turn{"assistant", std::move(a), std::nullopt, std::nullopt, {}});
        }
      }
      // A container that gave turns is not searched any further, so sessions nested inside it are
      // not collected. One whose interactions give no text falls through to a search of its
      // fields.
      if (!turns.empty()) {
        Session s;
        s.source = "cody";
        s.editor = std::string(editor);
        auto id = json::first_non_empty(value, {"id", "chatID"});
        // Falls back to the file stem only when neither "id" nor "chatID" has a value.
        s.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
        s.title = json::text_form(json::first_non_empty(value, {"chatTitle", "title"}));
        s.created = _to_iso(json::get(value, "lastInteractionTimestamp"));
        s.turns = std::move(turns);
        out.push_back(std::move(s));
        return;
      }
    }
    for (auto field : json::object_of(value)) search(field.value, depth + 1, fallback_id, editor, out);
  } else if (json::is_array(value)) {
    for (auto item : json::array_of(value)) search(item, depth + 1, fallback_id, editor, out);
  }
}

bool ends_with_json(std::string_view name, bool ignore_case) {
  constexpr std::string_view suffix = ".json";
  if (name.size() < suffix.size()) return false;
  auto tail = name.substr(name.size() - suffix.size());
  // The case-insensitive path lowers only ASCII letters of the tail, so "X.JSON" matches.
  if (!ignore_case) return tail == suffix;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Every *.json file below the folder: a folder's own files in listing order,
// then its subfolders, depth first, as the generic file search takes them.
// Links to folders are not entered; folders that cannot be listed are passed
// over.
std::vector<fs::path> find_json(const fs::path& root, bool ignore_case) {
  std::vector<fs::path> found;
  // pending is used as a stack, so the folder pushed last is listed next.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> subdirs;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::error_code kind_ec;
      const bool is_link = entry.is_symlink(kind_ec);
      // is_directory follows links, so a link to a folder lands here and is skipped, neither
      // entered nor taken as a file.
      if (entry.is_directory(kind_ec)) {
        if (!is_link) subdirs.push_back(entry.path());
        continue;
      }
      // Only regular files (or links to them): a pipe or device is never opened.
      if (entry.is_regular_file(kind_ec) && ends_with_json(entry.path().filename().string(), ignore_case)) {
        found.push_back(entry.path());
      }
    }
    // Pushing the subfolders in reverse makes the first listed one pop first, so the walk keeps
    // listing order.
    for (auto sub = subdirs.rbegin(); sub != subdirs.rend(); ++sub) pending.push_back(std::move(*sub));
  }
  return found;
}

}  // namespace

std::vector<Session> _cody_extract(json::Element content, std::string_view fallback_id, std::string_view editor) {
  std::vector<Session> out;
  search(content, 0, fallback_id, editor, out);
  return out;
}

std::vector<Session> parse_cody_storage(const fs::path& folder, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  json::Reader reader;
  // File names are matched without regard to case only on Windows.
  for (const auto& path : find_json(folder, platform::current_os() == platform::Os::Windows)) {
    auto content = reader.parse_file(path);
    if (!content) continue;
    for (auto& s : _cody_extract(*content, path.stem().string(), editor)) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorvel::parsers
