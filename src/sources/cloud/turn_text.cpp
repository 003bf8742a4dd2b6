/*
 * Builds the text pieces the cloud readers put into turns: a Markdown code fence around a body, a
 * bracketed note, a block joined after a blank line, and the id taken out of a pointer. None of
 * these functions keeps any state.
 */
#include "sources/cloud/turn_text.h"

#include <algorithm>

#include "model/text.h"

namespace quorvel::sources {

std::string fenced(std::string_view info, std::string_view body) {
  size_t longest = 0;
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < body.size() && body[j] == '`') ++j;
    longest = std::max(longest, j - i);
    i = j;
  }
  // A body whose longest backtick run is five gets a six-backtick fence. With no run, or a run of
  // one or two, the fence stays at three.
  const std::string fence(std::max<size_t>(3, longest + 1), '`');
  std::string label(trim_view(info));
  std::replace_if(
      label.begin(), label.end(), [](char c) { return c == '\n' || c == '\r' || c == '`'; }, ' ');
  std::string out = fence + label + "\n";
  out += body;
  if (!body.ends_with('\n')) out += '\n';
  out += fence;
  return out;
}

void append_block(std::string& text, std::string_view block) {
  if (block.empty()) return;
  if (!text.empty()) text += "\n\n";
  text += block;
}

std::string note(std::string_view label, std::string_view what) {
  std::string out = "[";
  out += label;
  if (!what.empty()) {
    out += ": ";
    out += what;
  }
  out += "]";
  return out;
}

std::string_view pointer_id(std::string_view pointer) {
  const size_t scheme = pointer.find("://");
  return scheme == std::string_view::npos ? pointer : pointer.substr(scheme + 3);
}

}  // namespace quorvel::sources
