// Grok's account data: prod-grok-backend.json holds {"conversations": [...]},
// each entry a conversation and its responses, a tree through
// "parent_response_id".
#pragma once

#include <optional>
#include <string_view>

#include "model/json.h"
#include "model/records.h"
#include "sources/cloud/export_files.h"

namespace quorvel::sources {

// Whether the value is one entry of the conversations list.
bool is_grok_conversation(json::Element value);

// The entry as a session: the branch that ends at "leaf_response_id". Files
// of the export's asset folders that responses name come as images when
// they are images; `files` may be null. No value when nothing has words.
std::optional<Session> grok_session(json::Element entry, std::string_view fallback_id, ExportFiles* files);

}  // namespace quorvel::sources
