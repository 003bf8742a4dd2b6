// Splitting a large JSON document into the pieces a reader parses one at a
// time: the elements of its top-level array, or the members of its top-level
// object. An export's conversation file can be a gigabyte; parsed whole, its
// tree would take several times that, while one conversation at a time needs
// only the bytes and the conversation being read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::sources {

// One piece: the member's key as written between its quotes (escapes left
// as they are; empty for an array element) and the value's JSON text.
struct JsonUnit {
  std::string_view key;
  std::string_view value;
};

// Calls `fn` with each element of the top-level array or each member of the
// top-level object, in document order, until it returns false. A leading
// UTF-8 byte-order mark is passed over. Only the structure is followed
// (strings, escapes, nesting); each unit is checked when it is parsed.
// Returns false when the document is not an array or object or ends before
// it closes; the units before the break have been delivered.
bool for_each_unit(std::string_view doc, const std::function<bool(const JsonUnit&)>& fn);

// '[' or '{' for a document that opens an array or object, or no value.
std::optional<char> top_bracket(std::string_view doc);

}  // namespace quorvel::sources
