// The one JSON access layer that every reader goes through.
//
// Documents are parsed with simdjson's DOM. Values are simdjson elements;
// use the helpers below rather than the element's own type tests, because a
// document that holds an integer beyond 64 bits (or a number beyond the
// double range) is re-read with such numbers kept as their exact source text,
// and only these helpers know that form.
//
// Text form of stored values. Where a record field takes a stored value as
// text (ids, titles, roles, workspaces), the value becomes:
//   text                -> unchanged
//   integer             -> its exact decimal digits (also beyond 64 bits)
//   fraction            -> the shortest text that reads back as the same
//                          double, with ".0" when it would look integral
//                          ("1.5", "3.0", "1e+20", "inf")
//   true / false        -> "True" / "False"
//   null or absent      -> no value
//   array / object      -> one-line JSON: ", " between items, ": " after
//                          keys, non-ASCII characters unescaped
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::json {

using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;
using Opt = std::optional<Element>;

enum class Kind { Null, Bool, Number, Text, List, Map };

// Parses JSON documents. Elements handed out stay valid until the next
// parse on the same reader; keep one reader per loop, not one per file.
// An escaped lone surrogate ("\ud83d" without its pair) reads as U+FFFD.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Parses any text (copied into the reader's padded buffer). No value when
  // the text is not valid JSON, is not valid UTF-8, begins with a byte-order
  // mark, or nests deeper than the reader's depth limit.
  Opt parse(std::string_view text);

  // Reads a whole file into the reader's buffer and parses it in place. No
  // value when the file is missing, unreadable, larger than max_size, or
  // not acceptable to parse().
  Opt parse_file(const std::filesystem::path& path, std::uint64_t max_size = UINT64_MAX);

  // Reads a whole file into the reader's padded buffer without parsing, so
  // that pieces of it (lines of a JSON Lines file) can be parsed in place
  // with parse_padded(). The view stays valid until the next load or parse.
  std::optional<std::string_view> load(const std::filesystem::path& path, std::uint64_t max_size = UINT64_MAX);

  // Why the last load (or parse_file) could not read its file: the
  // system's reason, "not a regular file" or the size limit; empty when it
  // read the file.
  const std::string& load_error() const;

  // Parses a piece of the buffer returned by load() without copying it.
  Opt parse_padded(std::string_view piece);

 private:
  Opt parse_impl(const char* data, size_t size, bool padded);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Kind kind(Element v);
inline bool is_object(Element v) { return v.type() == simdjson::dom::element_type::OBJECT; }
inline bool is_array(Element v) { return v.type() == simdjson::dom::element_type::ARRAY; }
inline bool is_null(Element v) { return v.type() == simdjson::dom::element_type::NULL_VALUE; }
bool is_text(Element v);
bool is_number(Element v);
bool is_integer(Element v);
inline bool is_text(const Opt& v) { return v && is_text(*v); }
inline bool is_object(const Opt& v) { return v && is_object(*v); }
inline bool is_array(const Opt& v) { return v && is_array(*v); }

// The object or array behind an element of that kind (check the kind first).
Object object_of(Element v);
Array array_of(Element v);

// The text of a text value (empty view for anything else).
std::string_view text(Element v);
inline std::string_view text(const Opt& v) { return v ? text(*v) : std::string_view{}; }

// The value as a double: numbers by value, true as 1, false as 0. No value
// for text, null, arrays and objects. Numbers beyond the double range give
// an infinity.
std::optional<double> number(Element v);
inline std::optional<double> number(const Opt& v) { return v ? number(*v) : std::nullopt; }

// The member of an object; no value when v is not an object or has no such
// key (a member that holds null is present).
Opt get(Element v, std::string_view key);
Opt get(const Opt& v, std::string_view key);
inline bool has(Element v, std::string_view key) { return get(v, key).has_value(); }

// Empty: absent, null, false, zero, "", [] or {}.
bool is_empty(Element v);
inline bool is_empty(const Opt& v) { return !v || is_empty(*v); }

// The first non-empty member among the keys; when all are empty, the last
// key's value as stored (no value when that key is absent).
Opt first_non_empty(Element obj, std::initializer_list<std::string_view> keys);

// The text form described at the top of this file.
std::optional<std::string> text_form(const Opt& v);
std::optional<std::string> text_form(Element v);

// Appends a JSON string literal: quote, backslash and the control
// characters escaped (below U+0020 as \n \r \t \b \f or \u00xx; DEL and
// U+0080-U+009F as \u00xx), everything else, non-ASCII included, written
// unchanged.
void append_quoted(std::string& out, std::string_view s);

// Appends the value as one-line JSON (", " and ": " separators).
void append_one_line(std::string& out, Element v);

}  // namespace quorvel::json
