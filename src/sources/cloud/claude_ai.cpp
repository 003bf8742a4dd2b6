/*
 * Turns one Claude.ai conversation object into a Session. claude_ai_session collects the object
 * entries of "chat_messages" and orders them either with visible_branch from
 * "current_leaf_message_uuid" or in stored order. It makes a Turn of each message whose text from
 * message_text is not blank. message_text joins the text content blocks, or the plain "text"
 * field, then attachment contents and notes for files whose bytes the export lacks. Only assistant
 * turns get the conversation's "model".
 */
#include "sources/cloud/claude_ai.h"

#include <string>
#include <vector>

#include "model/text.h"
#include "sources/cloud/branch.h"
#include "sources/cloud/turn_text.h"

namespace quorvel::sources {

namespace {

constexpr std::string_view kSource = "claude";
constexpr std::string_view kEditor = "imported";

// Maps "human" to "user"; any other sender, such as "assistant", is kept as written.
std::string role_of(std::string_view sender) {
  if (sender == "human") return "user";
  return std::string(sender);
}

std::string message_text(json::Element message) {
  std::string text;
  json::Opt content = json::get(message, "content");
  // Content blocks of other types add nothing; a missing or empty content array falls back to the
  // message's "text".
  if (json::is_array(content) && !json::is_empty(content)) {
    for (json::Element block : json::array_of(*content)) {
      if (json::text(json::get(block, "type")) != "text") continue;
      const std::string_view words = json::text(json::get(block, "text"));
      if (!trim_view(words).empty()) append_block(text, words);
    }
  } else {
    text = std::string(json::text(json::get(message, "text")));
  }
  json::Opt attachments = json::get(message, "attachments");
  if (json::is_array(attachments)) {
    for (json::Element a : json::array_of(*attachments)) {
      const std::string_view name = json::text(json::get(a, "file_name"));
      const std::string_view extracted = json::text(json::get(a, "extracted_content"));
      // An attachment without extracted text still leaves a note with its name.
      append_block(text, extracted.empty() ? note("attached file", name) : fenced(name, extracted));
    }
  }
  // Images and PDFs are named in the export but their bytes are not in it.
  json::Opt files = json::get(message, "files");
  if (json::is_array(files)) {
    for (json::Element f : json::array_of(*files)) {
      const std::string_view name = json::text(json::get(f, "file_name"));
      if (!name.empty()) append_block(text, note("file not in the export", name));
    }
  }
  return text;
}

}  // namespace

bool is_claude_ai_conversation(json::Element value) { return json::is_array(json::get(value, "chat_messages")); }

std::optional<Session> claude_ai_session(json::Element conversation, std::string_view fallback_id) {
  json::Opt list = json::get(conversation, "chat_messages");
  if (!json::is_array(list)) return std::nullopt;
  std::vector<json::Element> messages;
  for (json::Element m : json::array_of(*list))
    if (json::is_object(m)) messages.push_back(m);

  std::vector<size_t> order;
  json::Opt leaf = json::get(conversation, "current_leaf_message_uuid");
  // Without a leaf id, every message is used in stored order.
  if (json::is_text(leaf)) {
    std::vector<TreeNode> nodes;
    // Nodes are built in the same order as messages, so branch indices index messages directly. No
    // times are set, so a leaf naming no node resolves, through the tie rule, to the leaf last in
    // stored order.
    for (json::Element m : messages) {
      TreeNode n;
      n.id = json::text(json::get(m, "uuid"));
      json::Opt parent = json::get(m, "parent_message_uuid");
      if (json::is_text(parent)) n.parent = json::text(parent);
      nodes.push_back(n);
    }
    order = visible_branch(nodes, json::text(leaf));
  } else {
    for (size_t i = 0; i < messages.size(); ++i) order.push_back(i);
  }

  json::Opt model = json::get(conversation, "model");
  Session session;
  for (size_t i : order) {
    std::string text = message_text(messages[i]);
    // Blank messages are dropped, so there can be fewer turns than messages.
    if (trim_view(text).empty()) continue;
    Turn turn;
    turn.role = role_of(json::text(json::get(messages[i], "sender")));
    turn.content = std::move(text);
    turn.timestamp = to_iso(json::get(messages[i], "created_at"));
    if (turn.role == "assistant" && json::is_text(model) && !json::text(model).empty()) {
      turn.model = std::string(json::text(model));
    }
    session.turns.push_back(std::move(turn));
  }
  if (session.turns.empty()) return std::nullopt;
  session.source = kSource;
  session.editor = kEditor;
  json::Opt id = json::get(conversation, "uuid");
  // Falls back to fallback_id only when "uuid" has no value.
  session.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
  json::Opt name = json::get(conversation, "name");
  if (json::is_text(name) && !json::text(name).empty()) session.title = std::string(json::text(name));
  session.created = to_iso(json::get(conversation, "created_at"));
  return session;
}

}  // namespace quorvel::sources
