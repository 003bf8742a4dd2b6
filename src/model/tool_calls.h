// Tool calls and their results as the agents' turns: a call reads as its
// tool's name and the one argument that tells most about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"
#include "model/records.h"

namespace quorvel {

// The roles of the turns an agent's store gives besides the person's and
// the model's words.
inline constexpr std::string_view kToolRole = "tool";      // a call, or its result
inline constexpr std::string_view kSystemRole = "system";  // text the tool itself put into the chat

// The main argument among a call's arguments: the first key of a fixed table
// (command, cmd, pattern, query, file_path, ...) whose value is non-empty
// text, or a non-empty list of texts, joined by spaces. No value for
// anything else.
std::optional<std::string> main_argument(const json::Opt& args);

// "name: main argument", or the name alone; the argument alone when the
// name is empty. Empty when both are.
std::string tool_call_text(std::string_view name, const std::optional<std::string>& argument);
inline std::string tool_call_text(std::string_view name, const json::Opt& args) {
  return tool_call_text(name, main_argument(args));
}

// A turn of the tool role; no value for an empty text. Stored command
// output keeps every control character but the terminal's colour codes.
std::optional<Turn> tool_turn(std::string_view text, std::optional<std::string> timestamp,
                              std::optional<std::string> model);

}  // namespace quorvel
