#include "sources/cloud/shape.h"

#include <array>

#include "sources/cloud/chatgpt.h"
#include "sources/cloud/claude_ai.h"
#include "sources/cloud/gemini_takeout.h"
#include "sources/cloud/grok.h"
#include "sources/cloud/json_units.h"

namespace quorvel::sources {

namespace {

// Entries looked at before a document is taken as unknown: a Takeout log may
// open with other products' records, which still have the record's shape.
constexpr int kEntriesJudged = 16;

struct ShapeRow {
  ExportShape shape;
  std::string_view label;
  bool (*matches)(json::Element entry);
};

bool is_prompt_session(json::Element v) { return json::has(v, "turns"); }

// Tried in order on each entry; the first that matches names it.
constexpr std::array<ShapeRow, 5> kShapes{{
    {ExportShape::ChatGpt, "ChatGPT export", is_chatgpt_conversation},
    {ExportShape::ClaudeAi, "Claude.ai export", is_claude_ai_conversation},
    {ExportShape::Grok, "Grok export", is_grok_conversation},
    {ExportShape::GeminiActivity, "Gemini Takeout activity", is_activity_record},
    {ExportShape::PromptAnswer, "export prompt answer", is_prompt_session},
}};

bool is_file_name_entry(const JsonUnit& unit) { return unit.key.ends_with(".dat") && unit.value.starts_with('"'); }

}  // namespace

std::string_view shape_label(ExportShape shape) {
  for (const ShapeRow& row : kShapes)
    if (row.shape == shape) return row.label;
  if (shape == ExportShape::ChatGptFileNames) return "ChatGPT file names";
  return "unknown";
}

ExportShape entry_shape(json::Element entry) {
  if (!json::is_object(entry)) return ExportShape::Unknown;
  for (const ShapeRow& row : kShapes)
    if (row.matches(entry)) return row.shape;
  return ExportShape::Unknown;
}

DetectedShape detect_shape(std::string_view doc, json::Reader& reader) {
  DetectedShape found;
  const std::optional<char> top = top_bracket(doc);
  if (!top) return found;
  int judged = 0;
  if (*top == '[') {
    for_each_unit(doc, [&](const JsonUnit& unit) {
      json::Opt entry = reader.parse(unit.value);
      if (entry && json::is_object(*entry)) found.shape = entry_shape(*entry);
      return found.shape == ExportShape::Unknown && ++judged < kEntriesJudged;
    });
    return found;
  }
  // An object: one conversation, the list under "conversations", a map of
  // conversations, or the export's list of file names.
  for_each_unit(doc, [&](const JsonUnit& unit) {
    if (unit.key == "mapping" || unit.key == "chat_messages" || unit.key == "turns") {
      found.layout = ShapeLayout::Single;
      return false;
    }
    if (unit.key == "conversations" && unit.value.starts_with('[')) {
      found.layout = ShapeLayout::Wrapped;
      DetectedShape inner = detect_shape(unit.value, reader);
      found.shape = inner.shape == ExportShape::Grok ? inner.shape : ExportShape::Unknown;
      return false;
    }
    if (is_file_name_entry(unit)) {
      found.shape = ExportShape::ChatGptFileNames;
      found.layout = ShapeLayout::Keyed;
      return false;
    }
    if (unit.value.starts_with('{')) {
      json::Opt entry = reader.parse(unit.value);
      const ExportShape shape = entry ? entry_shape(*entry) : ExportShape::Unknown;
      if (shape == ExportShape::ChatGpt || shape == ExportShape::ClaudeAi) {
        found = {shape, ShapeLayout::Keyed};
        return false;
      }
    }
    return ++judged < kEntriesJudged;
  });
  if (found.layout == ShapeLayout::Single) {
    json::Opt whole = reader.parse(doc);
    found.shape = whole ? entry_shape(*whole) : ExportShape::Unknown;
  }
  return found;
}

}  // namespace quorvel::sources
