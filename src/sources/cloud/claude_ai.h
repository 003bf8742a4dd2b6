// Claude.ai's data export: conversations.json, an array of conversations
// each with its messages in order, and the web app's single-conversation
// JSON, whose messages form a tree through their parents.
#pragma once

#include <optional>
#include <string_view>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

bool is_claude_ai_conversation(json::Element value);

// The conversation as a session: the branch that ends at
// "current_leaf_message_uuid" when the messages name their parents, else
// every message in order. A message's words come from its "text" content
// blocks (thinking and tools left out), from "text" only when it has no
// content blocks; each attachment's extracted text follows as a block fenced
// under the file's name. No value when no message has words.
std::optional<Session> claude_ai_session(json::Element conversation, std::string_view fallback_id);

}  // namespace quorvel::sources
