#include "model/tool_calls.h"

#include <array>
#include <utility>

#include "model/text.h"

namespace quorvel {

namespace {

// Argument keys in the order they name a call best. A search names its
// pattern or query before the folder it looks in; a command before the
// description the model gave it; a delegated task by its short description
// before its whole prompt.
constexpr std::array<std::string_view, 18> kMainArgumentKeys{
    "command", "cmd", "pattern",     "query",  "file_path", "notebook_path", "absolute_path", "path", "dir_path",
    "paths",   "url", "description", "prompt", "skill",     "subject",       "input",         "fact", "task",
};

// Non-empty text, or a non-empty list of texts joined by spaces.
std::optional<std::string> argument_text(json::Element v) {
  if (json::is_text(v)) {
    const std::string_view t = trim_view(json::text(v));
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
  }
  if (!json::is_array(v)) return std::nullopt;
  std::string out;
  for (json::Element item : json::array_of(v)) {
    if (!json::is_text(item)) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += json::text(item);
  }
  if (trim_view(out).empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> main_argument(const json::Opt& args) {
  if (!json::is_object(args)) return std::nullopt;
  for (std::string_view key : kMainArgumentKeys) {
    if (json::Opt v = json::get(*args, key)) {
      if (auto text = argument_text(*v)) return text;
    }
  }
  return std::nullopt;
}

std::string tool_call_text(std::string_view name, const std::optional<std::string>& argument) {
  if (!argument) return std::string(name);
  if (name.empty()) return *argument;
  std::string out(name);
  out += ": ";
  out += *argument;
  return out;
}

std::optional<Turn> tool_turn(std::string_view text, std::optional<std::string> timestamp,
                              std::optional<std::string> model) {
  if (trim_view(text).empty()) return std::nullopt;
  return Turn{std::string(kToolRole), without_colour_codes(text), std::move(timestamp), std::move(model), {}};
}

}  // namespace quorvel
