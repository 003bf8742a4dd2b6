// The JSON the writers produce: an ordered value tree for record objects and
// a streaming writer for the two output forms.
//
//   Pretty:   one member or element per line, two spaces per level, "," at
//             line ends, ": " after keys, "[]" / "{}" when empty, no line
//             feed after the last bracket.
//   OneLine:  ", " between members or elements, ": " after keys.
//
// Strings are escaped by json::append_quoted: non-ASCII unchanged, control
// characters as \n \r \t \b \f or \u00xx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::writers {

struct Member;

// An ordered JSON value. Texts are borrowed from the records (views) unless
// built here; a value must not outlive the records it was made from.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Int, Text, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  bool owns_text = false;
  std::string_view view;
  std::string owned;
  std::vector<Value> items;
  std::vector<Member> members;

  static Value null();
  static Value of_bool(bool b);
  static Value of_int(std::int64_t n);
  static Value of_text(std::string_view s);
  static Value of_opt(const std::optional<std::string>& s);
  static Value owning(std::string s);
  static Value array();
  static Value object();

  std::string_view text() const { return owns_text ? std::string_view(owned) : view; }
  // Appends a member to an object; returns the new member's value.
  Value& add(std::string_view key, Value v);
  // The member's value, or null when the object has no such key.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string_view key;
  Value value;
};

// Writes JSON into a string, one token at a time, so that large documents
// can be flushed to disk between elements.
class JsonWriter {
 public:
  enum class Style { Pretty, OneLine };

  JsonWriter(std::string& out, Style style) : out_(&out), style_(style) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void text(std::string_view s);
  void opt_text(const std::optional<std::string>& s);
  void value(const Value& v);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(size_t depth);

  std::string* out_;
  Style style_;
  std::vector<size_t> counts_;  // elements so far, per open container
  bool after_key_ = false;
};

}  // namespace quorvel::writers
