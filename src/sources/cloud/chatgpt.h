// ChatGPT's data export: conversations.json (or its parts
// conversations-000.json, …), one object per conversation whose messages
// form a tree in "mapping".
#pragma once

#include <optional>
#include <string_view>

#include "model/json.h"
#include "model/records.h"
#include "sources/cloud/export_files.h"

namespace quorvel::sources {

// Whether the object is a ChatGPT conversation.
bool is_chatgpt_conversation(json::Element value);

// The conversation as the person last saw it: the branch from its current
// node to the root, without hidden, reasoning and tool-internal messages;
// code the model ran and its output kept as fenced blocks of the assistant's
// turn. `fallback_id` is its id when it has none of its own; `files` (may be
// null) finds the files its messages point to. No value when nothing of it
// is visible.
std::optional<Session> chatgpt_session(json::Element conversation, std::string_view fallback_id, ExportFiles* files);

}  // namespace quorvel::sources
