/*
 * Turns activity-log records into sessions. add keeps only records whose header names the product
 * and whose title starts with the prompt prefix. It builds a user turn from the rest of the title
 * plus attached file names, and an assistant turn from the reply's HTML items as plain text.
 * Records that share a conversation id in their address go into one group, found through
 * by_conversation_, which maps the id to an index into groups_. finish sorts the turns and the
 * sessions by time, then clears both containers, so every add for one import must come before
 * finish.
 */
#include "sources/cloud/gemini_takeout.h"

#include <algorithm>

#include "model/text.h"
#include "sources/cloud/html_text.h"
#include "sources/cloud/turn_text.h"

namespace quorvel::sources {

namespace {

constexpr std::string_view kSource = "gemini";
constexpr std::string_view kEditor = "imported";
constexpr std::string_view kProduct = "Gemini Apps";
constexpr std::string_view kPrompted = "Prompted ";
// Where a Gemini conversation's address puts its id.
constexpr std::string_view kConversationPath = "/app/";

// The conversation id in a record's address, or empty.
std::string_view conversation_id(std::string_view url) {
  // Only the first "/app/" counts. For example, ".../app/abc123?hl=en" yields "abc123", cut at the
  // '?'.
  const size_t at = url.find(kConversationPath);
  if (at == std::string_view::npos) return {};
  std::string_view id = url.substr(at + kConversationPath.size());
  const size_t end = id.find_first_of("/?#&");
  if (end != std::string_view::npos) id = id.substr(0, end);
  return id;
}

// A missing time sorts before any present one, since has_value() gives false < true. Two missing
// times compare equal. Present times compare as plain strings.
bool earlier(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() < b.has_value();
  return *a < *b;
}

}  // namespace

bool is_activity_record(json::Element value) {
  return json::is_text(json::get(value, "header")) && json::is_text(json::get(value, "title")) &&
         json::has(value, "time");
}

void GeminiActivity::add(json::Element record) {
  if (json::text(json::get(record, "header")) != kProduct) return;
  const std::string_view title = json::text(json::get(record, "title"));
  if (!title.starts_with(kPrompted)) return;
  // The prompt and the reply get the same time, which finish relies on when it sorts.
  const std::optional<std::string> time = to_iso(json::get(record, "time"));

  Turn prompt;
  prompt.role = "user";
  prompt.content = std::string(title.substr(kPrompted.size()));
  prompt.timestamp = time;
  json::Opt attached = json::get(record, "attachedFiles");
  if (json::is_array(attached)) {
    for (json::Element f : json::array_of(*attached)) {
      // An attachment may be an object with a "name" or a bare value. Those with no text form, or
      // an empty one, add no note.
      const std::string name = json::text_form(json::is_object(f) ? json::get(f, "name") : json::Opt(f)).value_or("");
      if (!name.empty()) append_block(prompt.content, note("attached file", name));
    }
  }
  Turn reply;
  reply.role = "assistant";
  reply.timestamp = time;
  json::Opt items = json::get(record, "safeHtmlItem");
  if (json::is_array(items)) {
    for (json::Element item : json::array_of(*items))
      append_block(reply.content, html_to_text(json::text(json::get(item, "html"))));
  }

  const std::string_view conversation = conversation_id(json::text(json::get(record, "titleUrl")));
  // The default index equals the slot the else branch pushes into.
  size_t index = groups_.size();
  if (!conversation.empty()) {
    // emplace never overwrites. A repeated id returns its first group's index, and a new id stores
    // groups_.size() just before that group is pushed.
    auto [it, added] = by_conversation_.emplace(std::string(conversation), groups_.size());
    index = it->second;
    if (added) groups_.push_back(Group{std::string(conversation), {}});
  } else {
    // No conversation to join: a session of its own, named by its time.
    groups_.push_back(Group{"activity-" + time.value_or(std::to_string(groups_.size() + 1)), {}});
  }
  Group& group = groups_[index];
  // Turns that are only white space are dropped, so a group can end up empty; finish skips such
  // groups.
  if (!trim_view(prompt.content).empty()) group.turns.push_back(std::move(prompt));
  if (!trim_view(reply.content).empty()) group.turns.push_back(std::move(reply));
}

std::vector<Session> GeminiActivity::finish() {
  std::vector<Session> sessions;
  for (Group& g : groups_) {
    if (g.turns.empty()) continue;
    // The log lists the newest first; a prompt and its reply share a time,
    // and the stable sort keeps the prompt first.
    std::stable_sort(g.turns.begin(), g.turns.end(),
                     [](const Turn& a, const Turn& b) { return earlier(a.timestamp, b.timestamp); });
    Session s;
    s.source = kSource;
    s.editor = kEditor;
    s.session_id = g.id;
    // After the sort, the first turn holds the earliest time, or no time if any turn lacks one.
    s.created = g.turns.front().timestamp;
    s.turns = std::move(g.turns);
    sessions.push_back(std::move(s));
  }
  // Stable, so sessions with equal creation times keep the order their groups were first seen.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return earlier(a.created, b.created); });
  groups_.clear();
  by_conversation_.clear();
  return sessions;
}

}  // namespace quorvel::sources
