// The base name that every output file of one run shares.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/staged_file.h"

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

// The base name of a new export into out_dir, held by `log` (an empty run
// log, which the real one replaces) so that no other export takes it: the
// given name when no file or folder that a format writes for it, and no run
// log of it, exists there; else the first such free name of name_2, name_3,
// ..., the number standing before the name's suffix, where the writers cut
// it. Throws std::system_error when the folder refuses the log.
std::string reserve_basename(const std::filesystem::path& out_dir, std::string_view basename,
                             platform::Reservation& log);

// The run log's file name for a base name.
std::string log_filename(std::string_view basename);

// Used by tests.
namespace detail {

// The moment rendered with a strftime format; an empty format, or one that
// renders to nothing, gives kDefaultTimeFormat's rendering.
std::string format_time(const std::tm& moment, std::string_view time_format);

}  // namespace detail

}  // namespace quorvel::provenance
