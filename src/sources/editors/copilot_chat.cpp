/*
 * Finds Copilot Chat sessions in a decoded row value by searching objects and arrays, up to a
 * depth of 10, for a "requests" array that looks like a request list. Each such container becomes
 * one record built by copilot_record and is not searched any deeper. copilot_record is shared with
 * session files: CopilotStore decides whether customTitle, a request's own modelId and
 * creationDate are used. The key words both filter row keys and, together with the extractor, make
 * up the parser that read_workspace_db runs over a workspace database.
 */
#include "sources/editors/copilot_chat.h"

#include <array>

#include "model/images.h"
#include "model/text.h"
#include "sources/generic/generic.h"

namespace quorvel::sources {

namespace {

constexpr std::string_view kSource = "copilot-chat";
// A value at depth 10 is still searched; depth 11 returns at once.
constexpr int kMaxDepth = 10;
constexpr std::array<std::string_view, 3> kKeyWords = {"chat", "copilot", "interactive"};
constexpr std::array<std::string_view, 4> kRequestKeys = {"message", "response", "request", "variableData"};

// Walks one row's value depth-first and appends a record for each container it takes. The key,
// workspace and hash are passed down only to build records and fallback ids.
void search(json::Element value, int depth, std::string_view key, std::string_view editor,
            const std::optional<std::string>& workspace, std::string_view hash, std::vector<Session>& out) {
  if (depth > kMaxDepth || json::is_null(value)) return;
  if (json::is_object(value)) {
    if (auto requests = json::get(value, "requests"); json::is_array(requests)) {
      auto list = json::array_of(*requests);
      // An empty list fails the test, so an object with "requests": [] is searched through instead
      // of being taken.
      if (list.size() > 0 && detail::looks_like_requests(list)) {
        out.push_back(detail::copilot_session_from_requests(value, list, key, editor, workspace, hash));
        // A taken container's contents, including requests nested inside it, are not searched
        // again.
        return;
      }
    }
    for (auto field : json::object_of(value)) search(field.value, depth + 1, key, editor, workspace, hash, out);
  } else if (json::is_array(value)) {
    for (auto item : json::array_of(value)) search(item, depth + 1, key, editor, workspace, hash, out);
  }
}

// A non-empty result.model wins; otherwise result.metadata.modelId is used. A missing or
// non-object result or metadata gives no model, and "model": "" falls through to the metadata.
std::optional<std::string> request_model(json::Element request) {
  auto result = json::get(request, "result");
  if (!json::is_object(result)) return std::nullopt;
  if (auto model = json::get(result, "model"); !json::is_empty(model)) return json::text_form(model);
  auto metadata = json::get(result, "metadata");
  if (!json::is_object(metadata)) return std::nullopt;
  return json::text_form(json::get(metadata, "modelId"));
}

// When the list is empty, the whole vector is moved in instead of pushing its items one by one.
void append_images(std::vector<ImageAttachment>& to, std::vector<ImageAttachment> more) {
  if (to.empty()) {
    to = std::move(more);
    return;
  }
  for (auto& image : more) to.push_back(std::move(image));
}

}  // namespace

bool copilot_key_matches(std::string_view key) { return key_has_word(key, kKeyWords); }

namespace detail {

// Every entry, object or not, counts toward the three inspected; at the fourth entry seen is
// already 3 and the loop stops. A key counts even when its value is null.
bool looks_like_requests(json::Array entries) {
  size_t seen = 0;
  for (auto entry : entries) {
    if (seen++ == 3) break;
    if (!json::is_object(entry)) continue;
    for (auto k : kRequestKeys) {
      if (json::has(entry, k)) return true;
    }
  }
  return false;
}

}  // namespace detail

Session copilot_record(json::Element container, json::Array requests, std::string fallback_id, std::string_view editor,
                       const std::optional<std::string>& workspace, const std::optional<std::string>& workspace_hash,
                       CopilotStore store) {
  const bool file = store == CopilotStore::SessionFile;
  Session s;
  s.source = std::string(kSource);
  s.editor = std::string(editor);
  s.workspace = workspace;
  s.workspace_hash = workspace_hash;
  // A non-empty sessionId wins over id; a numeric id such as 42 becomes "42".
  auto id = json::first_non_empty(container, {"sessionId", "id"});
  if (json::is_empty(id)) {
    s.session_id = std::move(fallback_id);
  } else {
    s.session_id = json::text_form(id).value_or("");
  }
  // Only session files use customTitle; for database rows the title comes from title or else
  // requesterUsername.
  auto custom_title = file ? json::get(container, "customTitle") : json::Opt{};
  s.title = json::text_form(
      !json::is_empty(custom_title) ? custom_title : json::first_non_empty(container, {"title", "requesterUsername"}));
  // The file records when the session was opened; its first request may
  // have come much later, or have lost its time.
  if (auto opened = json::get(container, "creationDate"); file && !json::is_empty(opened)) s.created = to_iso(opened);

  for (auto request : requests) {
    if (!json::is_object(request)) continue;
    // "message": "" is empty, so the user text comes from "request" instead.
    auto user_part = json::first_non_empty(request, {"message", "request"});
    auto assistant_part = json::get(request, "response");
    std::string user_text = extract_text(user_part);
    std::string assistant_text = extract_text(assistant_part);
    auto timestamp = to_iso(json::get(request, "timestamp"));
    // When no creationDate set it, the created time is the first request timestamp that is
    // present; a request without one leaves it unset for the next request.
    if (!s.created) s.created = timestamp;
    auto model = request_model(request);
    // The request's own modelId is used only for session files, and only when result gave no model
    // or an empty one.
    if (file && (!model || model->empty())) {
      if (auto own = json::text_form(json::get(request, "modelId")); own && !own->empty()) model = std::move(own);
    }

    auto user_images = extract_images(user_part);
    // Images in variableData join the user turn's images.
    append_images(user_images, extract_images(json::get(request, "variableData")));
    // A user turn is kept when it has text or images, so an image-only turn has empty content.
    if (!user_text.empty() || !user_images.empty()) {
      s.turns.push_back(Turn{"user", std::move(user_text), timestamp, model, std::move(user_images)});
    }
    auto assistant_images = extract_images(assistant_part);
    if (!assistant_text.empty() || !assistant_images.empty()) {
      // The user turn copies the timestamp and model, and the assistant turn then moves them, so
      // this order must stay.
      s.turns.push_back(Turn{"assistant", std::move(assistant_text), std::move(timestamp), std::move(model),
                             std::move(assistant_images)});
    }
  }
  return s;
}

namespace detail {

Session copilot_session_from_requests(json::Element container, json::Array requests, std::string_view key,
                                      std::string_view editor, const std::optional<std::string>& workspace,
                                      std::string_view workspace_hash) {
  // The fallback id is "hash:key", for example "wshash:Interactive.Sessions"; every id-less
  // container in the same row shares it.
  return copilot_record(container, requests, std::string(workspace_hash) + ":" + std::string(key), editor, workspace,
                        std::string(workspace_hash), CopilotStore::Database);
}

}  // namespace detail

// Appends to the caller's list, so the results of several rows can be collected in one vector.
void extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                              const std::optional<std::string>& workspace, std::string_view workspace_hash,
                              std::vector<Session>& out) {
  search(value, 0, key, editor, workspace, workspace_hash, out);
}

std::vector<Session> extract_copilot_sessions(json::Element value, std::string_view key, std::string_view editor,
                                              const std::optional<std::string>& workspace,
                                              std::string_view workspace_hash) {
  std::vector<Session> out;
  search(value, 0, key, editor, workspace, workspace_hash, out);
  return out;
}

// Bundles the source name, the key words and the extractor for read_workspace_db.
const WorkspaceDbParser kCopilotDbParser{kSource, kKeyWords, extract_copilot_sessions};

std::vector<Session> parse_copilot_chat_db(const std::filesystem::path& db_path, std::string_view editor,
                                           const std::optional<std::string>& workspace,
                                           std::string_view workspace_hash) {
  return read_workspace_db(db_path, {kCopilotDbParser}, editor, workspace, workspace_hash);
}

}  // namespace quorvel::sources
