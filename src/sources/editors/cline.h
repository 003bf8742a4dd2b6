// Task folders of Cline and its forks (Roo Code, Kilo Code).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// One record per task folder that gives a turn, in listing order. A missing
// tasks folder gives none; one that exists but cannot be listed throws
// std::filesystem::filesystem_error.
std::vector<Session> parse_cline_tasks(const std::filesystem::path& tasks_dir, std::string_view source,
                                       std::string_view editor);

// Used by tests.
namespace detail {

// One task: turns from the API history, or from the UI log when the history
// gives none. No value when the task gives no turn.
std::optional<Session> parse_cline_task(const std::filesystem::path& task_dir, std::string_view source,
                                        std::string_view editor);

std::optional<Session> parse_cline_task(const std::filesystem::path& task_dir, std::string_view source,
                                        std::string_view editor, json::Reader& reader);

}  // namespace detail

}  // namespace quorvel::sources
