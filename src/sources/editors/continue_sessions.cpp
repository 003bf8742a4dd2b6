/*
 * Reads Continue sessions: one JSON object per file directly in a folder, plus the folder's
 * sessions.json index. The index is read first and maps each session id to a title, a creation
 * time and a workspace. Each *.json file other than the index is parsed by continue_session.
 * Fields the file lacks or leaves empty are then filled from the index entry with the same id, and
 * the path is recorded as the origin. A file that cannot be parsed or gives no turn is reported
 * and skipped, and a listing error is reported once after the loop.
 */
#include "sources/editors/continue_sessions.h"

#include <system_error>
#include <unordered_map>

#include "model/file_budget.h"
#include "model/file_search.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "model/workspace.h"
#include "platform/os.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace detail {

std::optional<Session> continue_session(json::Element content, std::string_view fallback_id, std::string_view editor) {
  if (!json::is_object(content)) return std::nullopt;
  Session s;
  s.source = "continue";
  s.editor = std::string(editor);

  // first_non_empty skips an empty list, so "history": [] beside a filled "messages" reads the
  // messages.
  if (auto list = json::first_non_empty(content, {"history", "messages"}); json::is_array(list)) {
    for (auto entry : json::array_of(*list)) {
      if (!json::is_object(entry)) continue;
      // An entry that has a "message" member is treated as a wrapper even when that member is
      // null; the null then fails the object check and the entry is skipped.
      json::Opt message = json::has(entry, "message") ? json::get(entry, "message") : json::Opt(entry);
      if (!json::is_object(message)) continue;
      std::string text = extract_text(json::get(*message, "content"));
      // An entry whose content gives no text adds no turn; for example, "content": "" is dropped.
      if (text.empty()) continue;
      auto role = json::get(*message, "role");
      // A null role (not expected here) reads like a missing one.
      s.turns.push_back(Turn{
          role ? json::text_form(role).value_or("user") : "user", std::move(text), std::nullopt, std::nullopt, {}});
    }
  }
  // A file with no turns gives no session, and the caller reports it as having given nothing.
  if (s.turns.empty()) return std::nullopt;

  auto id = json::get(content, "sessionId");
  // A missing or empty sessionId falls back to the file stem; a numeric id such as 12 becomes
  // "12".
  s.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
  // Newer versions store the folder as a file URI, as the editors do.
  if (auto folder = json::text_form(json::get(content, "workspaceDirectory"))) {
    s.workspace = workspace_from_uri(*folder);
  }
  s.title = json::text_form(json::get(content, "title"));
  // Continue writes the creation time as milliseconds in a string.
  s.created = to_iso_digits(json::get(content, "dateCreated"));
  return s;
}

}  // namespace detail

namespace {

constexpr std::string_view kSource = "continue";
// The folder's index of its sessions: not a session, but it keeps each
// session's title and creation time.
constexpr std::string_view kIndexName = "sessions.json";

struct IndexEntry {
  std::optional<std::string> title;
  std::optional<std::string> created;
  std::optional<std::string> workspace;
};

// Builds the id-keyed index from the top-level array of sessions.json. A non-array or missing
// document gives an empty index, and entries without a non-empty sessionId are skipped.
// try_emplace keeps the first entry when an id repeats, and an empty title is left unset.
std::unordered_map<std::string, IndexEntry> read_index(json::Reader& reader, const fs::path& file) {
  std::unordered_map<std::string, IndexEntry> index;
  json::Opt doc = reader.parse_file(file, file_budget());
  if (!json::is_array(doc)) return index;
  for (json::Element entry : json::array_of(*doc)) {
    if (!json::is_object(entry)) continue;
    auto id = json::text_form(json::get(entry, "sessionId"));
    if (!id || id->empty()) continue;
    IndexEntry e;
    if (json::Opt title = json::get(entry, "title"); !json::is_empty(title)) e.title = json::text_form(title);
    e.created = to_iso_digits(json::get(entry, "dateCreated"));
    if (json::Opt folder = json::get(entry, "workspaceDirectory"); !json::is_empty(folder)) {
      if (auto text = json::text_form(folder)) e.workspace = workspace_from_uri(*text);
    }
    index.try_emplace(std::move(*id), std::move(e));
  }
  return index;
}

}  // namespace

std::vector<Session> parse_continue_sessions(const fs::path& sessions_dir, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  // A missing folder returns nothing and reports nothing.
  if (!fs::exists(sessions_dir, ec)) return out;
  json::Reader reader;
  std::unordered_map<std::string, IndexEntry> index;
  // The index must be loaded before the loop so that each session can be filled from it; it goes
  // through the same read_store_file wrapper as the session files.
  read_store_file(kSource, sessions_dir / kIndexName, [&] { index = read_index(reader, sessions_dir / kIndexName); });
  fs::directory_iterator it(sessions_dir, ec);
  // Listing errors go into ec, which ends the loop; any sessions read so far are kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    std::error_code kind_ec;
    // Only regular files (or links to them): a pipe or device is never opened.
    if (!name_ends_with(name, ".json") || name_equals(name, kIndexName) || !it->is_regular_file(kind_ec)) continue;
    if (pass_over_file(kSource, path)) continue;
    read_store_file(kSource, path, [&] {
      auto content = reader.parse_file(path, file_budget());
      if (!content) {
        const std::string& why = reader.load_error();
        // The loader's own message is used when it has one; otherwise the reason is "not valid
        // JSON".
        report_file_unreadable(kSource, path, why.empty() ? std::string_view("not valid JSON") : std::string_view(why));
        return;
      }
      auto s = detail::continue_session(*content, path.stem().string(), editor);
      if (!s) {
        report_file_gave_nothing(kSource, path);
        return;
      }
      // A session file written before these members existed has them only in
      // the index.
      if (auto found = index.find(s->session_id); found != index.end()) {
        // A value is copied from the index only when the file's value is missing or empty, so the
        // file always wins.
        const auto fill = [](std::optional<std::string>& to, const std::optional<std::string>& from) {
          if (!to || to->empty()) to = from;
        };
        fill(s->title, found->second.title);
        fill(s->created, found->second.created);
        fill(s->workspace, found->second.workspace);
      }
      s->origin = path.string();
      out.push_back(std::move(*s));
    });
  }
  // A failed listing, including one where the path is a file rather than a folder, is reported
  // once here; the empty or partial list is still returned.
  if (ec) report_file_unreadable(kSource, sessions_dir, ec.message());
  return out;
}

}  // namespace quorvel::sources
