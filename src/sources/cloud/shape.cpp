#include "sources/cloud/shape.h"

#include <array>
#include <optional>
#include <utility>

#include "sources/cloud/chatgpt.h"
#include "sources/cloud/claude_ai.h"
#include "sources/cloud/gemini_takeout.h"
#include "sources/cloud/grok.h"

namespace quorvel::sources {

namespace {

// Entries looked at before a document is taken as unknown: a Takeout log may
// open with other products' records, which still have the record's shape.
constexpr int kEntriesJudged = 16;

using SessionOf = std::optional<Session> (*)(json::Element entry, std::string_view fallback_id, ExportFiles* files);

// One session per entry.
template <SessionOf session_of>
class EachEntry final : public KindReader {
 public:
  explicit EachEntry(ExportFiles* files) : files_(files) {}
  void add(json::Element entry, std::string_view fallback_id, std::vector<Session>& out) override {
    if (std::optional<Session> s = session_of(entry, fallback_id, files_)) out.push_back(std::move(*s));
  }

 private:
  ExportFiles* files_;
};

template <SessionOf session_of>
std::unique_ptr<KindReader> each_entry(ExportFiles* files) {
  return std::make_unique<EachEntry<session_of>>(files);
}

// Claude.ai's export points to no files it holds.
std::optional<Session> claude_ai_entry(json::Element entry, std::string_view fallback_id, ExportFiles*) {
  return claude_ai_session(entry, fallback_id);
}

// Activity records are sessions only once every record is in.
class ActivityRecords final : public KindReader {
 public:
  void add(json::Element entry, std::string_view, std::vector<Session>&) override { activity_.add(entry); }
  void finish(std::vector<Session>& out) override {
    for (Session& s : activity_.finish()) out.push_back(std::move(s));
  }

 private:
  GeminiActivity activity_;
};

std::unique_ptr<KindReader> activity_records(ExportFiles*) { return std::make_unique<ActivityRecords>(); }

bool is_prompt_session(json::Element v) { return json::has(v, "turns"); }

bool is_file_name_member(const JsonUnit& unit) { return unit.key.ends_with(".dat") && unit.value.starts_with('"'); }

// Entry tests are tried in this order; the first that matches names it.
constexpr auto kKinds = std::to_array<ExportKind>({
    {.label = "ChatGPT export",
     .is_entry = is_chatgpt_conversation,
     .single_keys = {"mapping"},
     .keyed = true,
     .split_stem = "conversations-",
     .reader = each_entry<chatgpt_session>},
    {.label = "Claude.ai export",
     .is_entry = is_claude_ai_conversation,
     .single_keys = {"chat_messages"},
     .keyed = true,
     .reader = each_entry<claude_ai_entry>},
    {.label = "Grok export", .is_entry = is_grok_conversation, .wrapped = true, .reader = each_entry<grok_session>},
    {.label = "Gemini Takeout activity", .is_entry = is_activity_record, .reader = activity_records},
    // The schema the export prompts ask for: read as the answer to a prompt.
    {.label = "export prompt answer", .is_entry = is_prompt_session, .single_keys = {"turns"}},
    // {"<file id>.dat": "<original name>"}: read for the names of the
    // export's files, not for conversations.
    {.label = "ChatGPT file names", .keyed = true, .is_member = is_file_name_member},
});

bool is_single_key(std::string_view key) {
  for (const ExportKind& k : kKinds)
    for (std::string_view single : k.single_keys)
      if (!single.empty() && single == key) return true;
  return false;
}

const ExportKind* member_kind(const JsonUnit& unit) {
  for (const ExportKind& k : kKinds)
    if (k.is_member && k.is_member(unit)) return &k;
  return nullptr;
}

}  // namespace

std::span<const ExportKind> export_kinds() { return kKinds; }

const ExportKind* entry_kind(json::Element entry) {
  if (!json::is_object(entry)) return nullptr;
  for (const ExportKind& k : kKinds)
    if (k.is_entry && k.is_entry(entry)) return &k;
  return nullptr;
}

DetectedShape detect_shape(std::string_view doc, json::Reader& reader) {
  DetectedShape found;
  const std::optional<char> top = top_bracket(doc);
  if (!top) return found;
  int judged = 0;
  if (*top == '[') {
    for_each_unit(doc, [&](const JsonUnit& unit) {
      json::Opt entry = reader.parse(unit.value);
      if (entry && json::is_object(*entry)) found.kind = entry_kind(*entry);
      return found.kind == nullptr && ++judged < kEntriesJudged;
    });
    return found;
  }
  // An object: one conversation, the list under "conversations", a map of
  // conversations, or a map of something else that a kind knows by its
  // members.
  for_each_unit(doc, [&](const JsonUnit& unit) {
    if (is_single_key(unit.key)) {
      found.layout = ShapeLayout::Single;
      return false;
    }
    if (unit.key == kWrapKey && unit.value.starts_with('[')) {
      found.layout = ShapeLayout::Wrapped;
      const DetectedShape inner = detect_shape(unit.value, reader);
      found.kind = inner.kind && inner.kind->wrapped ? inner.kind : nullptr;
      return false;
    }
    if (const ExportKind* kind = member_kind(unit)) {
      found = {kind, ShapeLayout::Keyed};
      return false;
    }
    if (unit.value.starts_with('{')) {
      json::Opt entry = reader.parse(unit.value);
      const ExportKind* kind = entry ? entry_kind(*entry) : nullptr;
      if (kind && kind->keyed) {
        found = {kind, ShapeLayout::Keyed};
        return false;
      }
    }
    return ++judged < kEntriesJudged;
  });
  if (found.layout == ShapeLayout::Single) {
    json::Opt whole = reader.parse(doc);
    found.kind = whole ? entry_kind(*whole) : nullptr;
  }
  return found;
}

}  // namespace quorvel::sources
