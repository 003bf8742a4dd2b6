// The browsable archive's parts that tests look at, and its style sheet and
// script, which live in html_assets.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/instant.h"
#include "model/records.h"
#include "writers/writers.h"

namespace quorvel::writers {

// The title the archive shows: the stored one, else the person's first
// prompt that is not a command or tool wrapper, else the session id; its
// first line, cut at a word near kMadeTitleChars characters, controls as
// pictures, secrets masked as the options say.
std::string display_title(const Session& session, const WriteOptions& options = {});

// The month chart's slot of a session's time: "YYYY-MM" (UTC) from
// kFirstChartMonth to the month of `now`; kOddDates for a time before or
// after, which a wrong clock or a unit mistaken in a store gives, so that
// one such time never stretches the chart; empty without a time.
inline constexpr std::string_view kFirstChartMonth = "2015-01";
inline constexpr std::string_view kOddDates = "odd";
std::string chart_month(std::optional<Instant> at, Instant now);

// A moment as ISO 8601 UTC to the second: "2024-05-01T10:00:00Z".
std::string iso_utc(Instant at);

std::string_view html_archive_css();
std::string_view html_archive_js();

}  // namespace quorvel::writers
