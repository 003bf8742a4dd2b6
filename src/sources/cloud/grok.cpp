/*
 * Converts one conversation entry of the export into a session. grok_session records each response
 * as a TreeNode (id, parent id, creation time) and keeps its element in a parallel vector.
 * visible_branch then picks the indices on the branch that ends at the leaf id. Each picked
 * response becomes a turn with a role, the message, attachment images or notes, a time and a
 * model. millis and time_text read dates written as extended-JSON objects, text or numbers. No
 * state lasts between calls.
 */
#include "sources/cloud/grok.h"

#include <charconv>
#include <string>
#include <vector>

#include "model/text.h"
#include "sources/cloud/branch.h"
#include "sources/cloud/turn_text.h"

namespace quorvel::sources {

namespace {

constexpr std::string_view kSource = "grok";
constexpr std::string_view kEditor = "imported";

// Milliseconds of a MongoDB extended-JSON date, {"$date": {"$numberLong":
// "<ms>"}}, or of a bare number of milliseconds.
std::optional<double> millis(const json::Opt& value) {
  // For {"$date": {"$numberLong": "1700000000000"}} this goes two levels down. A bare number or a
  // text passes through as it is.
  json::Opt date = json::is_object(value) ? json::get(value, "$date") : value;
  if (json::is_object(date)) date = json::get(date, "$numberLong");
  if (!date) return std::nullopt;
  if (json::is_text(*date)) {
    const std::string_view digits = json::text(*date);
    long long ms = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The whole text must parse, so "12a" or " 12" gives no value. from_chars does accept a
    // leading '-'.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return static_cast<double>(ms);
  }
  if (json::is_number(*date)) return json::number(*date);
  return std::nullopt;
}

// A time as text: stored text unchanged, a date object or number as ISO.
std::optional<std::string> time_text(const json::Opt& value) {
  // Text is kept exactly as stored, without reformatting. Only a number of milliseconds is
  // converted: 1500 becomes 1.5 seconds for to_iso_number.
  if (json::is_text(value)) return std::string(json::text(value));
  json::Opt date = json::get(value, "$date");
  if (json::is_text(date)) return std::string(json::text(date));
  if (auto ms = millis(value)) return detail::to_iso_number(*ms / 1000.0);
  return std::nullopt;
}

// Case is ignored, so "Human" gives "user" and "GROK" gives "assistant". Any other sender is kept,
// lowercased.
std::string role_of(std::string_view sender) {
  const std::string lower = ascii_lower(sender);
  if (lower == "human" || lower == "user") return "user";
  if (lower == "assistant" || lower == "grok") return "assistant";
  return lower;
}

}  // namespace

bool is_grok_conversation(json::Element value) {
  return json::is_object(json::get(value, "conversation")) && json::is_array(json::get(value, "responses"));
}

std::optional<Session> grok_session(json::Element entry, std::string_view fallback_id, ExportFiles* files) {
  json::Opt conversation = json::get(entry, "conversation");
  json::Opt list = json::get(entry, "responses");
  if (!json::is_object(conversation) || !json::is_array(list)) return std::nullopt;

  // responses and nodes are filled together, so an index from visible_branch points to the same
  // response in both. Items without a response object are left out of both.
  std::vector<json::Element> responses;
  std::vector<TreeNode> nodes;
  for (json::Element item : json::array_of(*list)) {
    json::Opt response = json::get(item, "response");
    if (!json::is_object(response)) continue;
    TreeNode n;
    n.id = json::text(json::get(*response, "_id"));
    json::Opt parent = json::get(*response, "parent_response_id");
    if (json::is_text(parent)) n.parent = json::text(parent);
    n.time = millis(json::get(*response, "create_time"));
    nodes.push_back(n);
    responses.push_back(*response);
  }
  json::Opt leaf = json::get(*conversation, "leaf_response_id");
  std::optional<std::string_view> leaf_id;
  if (json::is_text(leaf)) leaf_id = json::text(leaf);

  Session session;
  for (size_t i : visible_branch(nodes, leaf_id)) {
    const json::Element r = responses[i];
    Turn turn;
    turn.role = role_of(json::text(json::get(r, "sender")));
    turn.content = std::string(json::text(json::get(r, "message")));
    json::Opt attachments = json::get(r, "file_attachments");
    if (json::is_array(attachments)) {
      for (json::Element a : json::array_of(*attachments)) {
        const std::string id = json::text_form(json::is_object(a) ? json::get(a, "id") : json::Opt(a)).value_or("");
        if (id.empty()) continue;
        // When files is null, every attachment id becomes a "file not in the export" note. A file
        // that is found but is not an image gets an "attached file" note.
        std::optional<ExportFiles::Found> found = files ? files->find(id) : std::nullopt;
        if (found && found->image) {
          turn.images.push_back(std::move(*found->image));
        } else {
          append_block(turn.content, note(found ? "attached file" : "file not in the export", id));
        }
      }
    }
    // A response with no words and no images is skipped before its time and model are read.
    if (trim_view(turn.content).empty() && turn.images.empty()) continue;
    turn.timestamp = time_text(json::get(r, "create_time"));
    json::Opt model = json::get(r, "model");
    if (json::is_text(model) && !json::text(model).empty()) turn.model = std::string(json::text(model));
    session.turns.push_back(std::move(turn));
  }
  // No session when no response on the branch kept a turn.
  if (session.turns.empty()) return std::nullopt;
  session.source = kSource;
  session.editor = kEditor;
  json::Opt id = json::get(*conversation, "id");
  // An empty or missing conversation id falls back to fallback_id. Any other id is used in its
  // text form.
  session.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
  json::Opt title = json::get(*conversation, "title");
  if (json::is_text(title) && !json::text(title).empty()) session.title = std::string(json::text(title));
  // The creation time comes from the conversation, not from its first turn.
  session.created = time_text(json::get(*conversation, "create_time"));
  return session;
}

}  // namespace quorvel::sources
