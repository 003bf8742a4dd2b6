// Which kind of export file a JSON document is, told by its shape (the keys
// of its first entries), never by its name.
#pragma once

#include <string_view>

#include "model/json.h"

namespace quorvel::sources {

enum class ExportShape {
  Unknown,
  ChatGpt,           // conversations with a "mapping" tree
  ClaudeAi,          // conversations with "chat_messages"
  Grok,              // {"conversations": [{"conversation", "responses"}]}
  GeminiActivity,    // activity records {header, title, time}
  ChatGptFileNames,  // {"<file id>.dat": "<original name>"}
  PromptAnswer,      // the schema the export prompts ask for: sessions with "turns"
};

// How the document holds its conversations.
enum class ShapeLayout {
  List,     // the elements of the top-level array
  Keyed,    // the values of the top-level object, keyed by a name
  Single,   // the whole document is one conversation
  Wrapped,  // the elements of the array under the top-level "conversations"
};

struct DetectedShape {
  ExportShape shape = ExportShape::Unknown;
  ShapeLayout layout = ShapeLayout::List;
};

// The name of the shape for people: "ChatGPT export", ….
std::string_view shape_label(ExportShape shape);

// The shape of one entry (a conversation, a record, a session object).
ExportShape entry_shape(json::Element entry);

// The shape of the document, judged by its first entries.
DetectedShape detect_shape(std::string_view doc, json::Reader& reader);

}  // namespace quorvel::sources
