// The base name that every output file of one run shares.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace quorvel::provenance {

inline constexpr std::string_view kDefaultPattern = "quorvel_{source}_{time}";
inline constexpr std::string_view kDefaultTimeFormat = "%Y-%m-%d_%H-%M";

// The current local date and time.
std::tm local_now();

// The pattern with its tokens ({source}, {date}, {exported}, {time}) filled
// in for the sessions at the moment `now`, cleaned to a non-empty ASCII file
// name ("quorvel_export" when nothing usable is left).
std::string expand_pattern(std::string_view pattern, const std::vector<Session>& sessions, std::string_view time_format,
                           bool merged, const std::tm& now);

// As above, at the current local time.
std::string expand_pattern(std::string_view pattern, const std::vector<Session>& sessions,
                           std::string_view time_format = kDefaultTimeFormat, bool merged = false);

// Used by tests.
namespace detail {

// The moment rendered with a strftime format; an empty format, or one that
// renders to nothing, gives kDefaultTimeFormat's rendering.
std::string format_time(const std::tm& moment, std::string_view time_format);

}  // namespace detail

}  // namespace quorvel::provenance
