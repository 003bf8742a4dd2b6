/*
 * Builds JSON two ways: Value is an ordered tree whose text is either a borrowed view or an owned
 * string, and JsonWriter streams tokens into a caller's string. JsonWriter keeps one element
 * counter per open container in counts_, and every token passes through before_value, which adds
 * the separator and, in Pretty style, a line feed with two spaces per level. after_key_ lets the
 * value after a key skip that step, so it stays on the key's line. value() walks a tree and emits
 * the same tokens a caller would stream by hand.
 */
#include "writers/json_writer.h"

#include <fmt/format.h>

#include "model/json.h"

namespace quorvel::writers {

Value Value::null() { return Value{}; }

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_int(std::int64_t n) {
  Value v;
  v.kind = Kind::Int;
  v.integer = n;
  return v;
}

Value Value::of_text(std::string_view s) {
  Value v;
  v.kind = Kind::Text;
  v.view = s;
  return v;
}

// The view points into *s, so the result is valid only while that string lives.
Value Value::of_opt(const std::optional<std::string>& s) { return s ? of_text(std::string_view(*s)) : null(); }

Value Value::owning(std::string s) {
  Value v;
  v.kind = Kind::Text;
  v.owns_text = true;
  v.owned = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value& Value::add(std::string_view key, Value v) {
  // Keys keep insertion order and are not checked for duplicates; the key is stored as a view, so
  // its characters must outlive the Value.
  members.push_back(Member{key, std::move(v)});
  // The returned reference is invalidated by the next add on the same object, because the vector
  // may reallocate.
  return members.back().value;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& m : members) {
    // With repeated keys, the first one added wins.
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void JsonWriter::newline_indent(size_t depth) {
  out_->push_back('\n');
  out_->append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The post-increment tests the old count, so the first element gets no comma and each later one
  // does; in Pretty the comma ends the previous line.
  if (counts_.back()++ > 0) out_->append(style_ == Style::Pretty ? "," : ", ");
  if (style_ == Style::Pretty) newline_indent(counts_.size());
}

void JsonWriter::open(char bracket) {
  before_value();
  out_->push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  size_t n = counts_.back();
  counts_.pop_back();
  // An empty container closes right after its opener, giving [] or {}; otherwise the closer goes
  // on its own line at the parent's depth.
  if (n > 0 && style_ == Style::Pretty) newline_indent(counts_.size());
  out_->push_back(bracket);
}

void JsonWriter::key(std::string_view k) {
  before_value();
  json::append_quoted(*out_, k);
  out_->append(": ");
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_->append("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_->append(b ? "true" : "false");
}

void JsonWriter::integer(std::int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(*out_), "{}", n);
}

void JsonWriter::text(std::string_view s) {
  before_value();
  json::append_quoted(*out_, s);
}

void JsonWriter::opt_text(const std::optional<std::string>& s) {
  if (s) {
    text(std::string_view(*s));
  } else {
    null();
  }
}

void JsonWriter::value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      null();
      return;
    case Value::Kind::Bool:
      boolean(v.boolean);
      return;
    case Value::Kind::Int:
      integer(v.integer);
      return;
    case Value::Kind::Text:
      text(v.text());
      return;
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.items) value(item);
      end_array();
      return;
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : v.members) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

}  // namespace quorvel::writers
