// Moments named by stored timestamps and by times typed on the command
// line, as one value that compares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.h"

namespace quorvel {

// Microseconds since 1970-01-01T00:00:00 UTC.
using Instant = std::int64_t;

// The moment a stored timestamp names: an ISO 8601 date, or date and time
// ("T" or a blank between; minutes required, seconds and fraction optional;
// "Z", "+hh:mm", "+hhmm" or "+hh", and no zone meaning UTC, as records are
// kept), or seconds since 1970 in digits (milliseconds from 1e12 on), as
// numbers are stored. No value for anything else.
std::optional<Instant> parse_stored_time(std::string_view text);

// A time typed by the user: an ISO 8601 date or date and time as above,
// where no zone means the local time zone.
struct TypedTime {
  Instant at;                      // the start of the day for a date alone
  std::optional<Instant> day_end;  // a date alone: the start of the next day
};
std::optional<TypedTime> parse_typed_time(std::string_view text);

// When a session took place: its created time, else its first turn's
// time, whichever first reads as a time.
std::optional<Instant> session_time_of(const Session& s);

// The moment as people read it on screen, to the minute in the local time
// zone: "2026-03-04 14:05". Files keep ISO 8601 instead.
std::string short_local_time(Instant at);

}  // namespace quorvel
