// The kinds of export file, one row each, and how a JSON document's kind is
// told by its shape (the keys of its first entries), never by its name.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"
#include "sources/cloud/export_files.h"
#include "sources/cloud/json_units.h"

namespace quorvel::sources {

// Reads the entries of one document of a kind, in document order.
class KindReader {
 public:
  virtual ~KindReader() = default;
  // One entry that passed its kind's entry test; `fallback_id` names it
  // when it has no id of its own. Sessions made go to `out`.
  virtual void add(json::Element entry, std::string_view fallback_id, std::vector<Session>& out) = 0;
  // After the last entry: sessions gathered over several entries.
  virtual void finish(std::vector<Session>& out) { static_cast<void>(out); }
};

// One kind of export file. A new kind is one row of the table in shape.cpp
// and, unless one fits, a reader of its entries.
struct ExportKind {
  std::string_view label;  // for people: "ChatGPT export", …
  // Whether one entry (a conversation, a record, a session object) is of
  // this kind. Null for a kind told by its members alone.
  bool (*is_entry)(json::Element entry) = nullptr;
  // Top-level keys that make a document one whole conversation; which kind
  // it is, its entry test then says.
  std::array<std::string_view, 2> single_keys = {};
  // Whether its entries may come as the array under a top-level
  // "conversations", or as the values of a top-level object keyed by name.
  bool wrapped = false;
  bool keyed = false;
  // Tells a member of a keyed document of this kind without parsing it.
  bool (*is_member)(const JsonUnit& member) = nullptr;
  // The stem of the parts a large file of this kind is split into
  // ("conversations-" for conversations-000.json, …); empty when it is not.
  std::string_view split_stem = {};
  // A reader for one document; `files` (may be null) finds what entries
  // point to. Null for a kind that holds no conversations to import here:
  // such a document is passed over.
  std::unique_ptr<KindReader> (*reader)(ExportFiles* files) = nullptr;
};

// Every kind, in the order their entry tests are tried.
std::span<const ExportKind> export_kinds();

// How the document holds its conversations.
enum class ShapeLayout {
  List,     // the elements of the top-level array
  Keyed,    // the values of the top-level object, keyed by a name
  Single,   // the whole document is one conversation
  Wrapped,  // the elements of the array under the top-level "conversations"
};

// The top-level key that wraps a list of conversations.
inline constexpr std::string_view kWrapKey = "conversations";

struct DetectedShape {
  const ExportKind* kind = nullptr;  // null: none of the kinds
  ShapeLayout layout = ShapeLayout::List;
};

// Whether the document holds conversations to read: a kind with a reader.
inline bool holds_conversations(const DetectedShape& shape) { return shape.kind && shape.kind->reader; }

// The kind of one entry, or null.
const ExportKind* entry_kind(json::Element entry);

// The shape of the document, judged by its first entries.
DetectedShape detect_shape(std::string_view doc, json::Reader& reader);

}  // namespace quorvel::sources
