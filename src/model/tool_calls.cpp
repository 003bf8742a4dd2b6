#include "model/tool_calls.h"

#include <array>
#include <optional>

namespace quorvel {

namespace {

// The arguments that say what a call did, most telling first: what ran,
// what was read or written, what was looked for, what was asked.
constexpr std::array<std::string_view, 14> kMainArguments = {
    "command", "cmd",   "file_path", "notebook_path", "absolute_path", "path",    "url",
    "pattern", "query", "prompt",    "description",   "skill",         "subject", "task",
};

std::string argument_text(json::Element v) {
  if (json::is_text(v)) return std::string(json::text(v));
  if (!json::is_array(v)) return {};
  std::string out;
  for (json::Element part : json::array_of(v)) {
    if (!json::is_text(part)) return {};
    if (!out.empty()) out += ' ';
    out += json::text(part);
  }
  return out;
}

}  // namespace

std::string tool_call_text(std::string_view name, const json::Opt& input) {
  std::string out(name.empty() ? std::string_view("tool") : name);
  json::Opt args = input;
  // Arguments stored as JSON text are parsed with a reader of their own, so
  // that the caller's document stays valid.
  std::optional<json::Reader> reader;
  if (json::is_text(args)) {
    const std::string_view raw = json::text(args);
    json::Opt parsed = raw.starts_with('{') ? reader.emplace().parse(raw) : std::nullopt;
    if (!parsed) {
      out += ": ";
      out += raw;
      return out;
    }
    args = parsed;
  }
  if (!json::is_object(args)) return out;
  for (std::string_view key : kMainArguments) {
    json::Opt v = json::get(*args, key);
    if (!v) continue;
    std::string text = argument_text(*v);
    if (text.empty()) continue;
    out += ": ";
    out += text;
    return out;
  }
  return out;
}

}  // namespace quorvel
