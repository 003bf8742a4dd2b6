// The browsable archive's parts that tests look at, and its style sheet and
// script, which live in html_assets.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/records.h"
#include "writers/writers.h"

namespace quorvel::writers {

// The title the archive shows: the stored one, else the person's first
// prompt that is not a command or tool wrapper (not starting with "<"), else
// the session id; one line, at most 120 characters, controls as pictures,
// secrets masked as the options say.
std::string display_title(const Session& session, const WriteOptions& options = {});

// "YYYY-MM" of a created time that starts with a date, else empty.
std::string month_of(const std::optional<std::string>& created);

std::string_view html_archive_css();
std::string_view html_archive_js();

}  // namespace quorvel::writers
