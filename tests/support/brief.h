// One-line texts of records, so that a test states a whole expected session
// or turn in one comparison and a failure shows every field at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace quorvel::testing {

namespace detail {

// A field that may be absent: its text, or "-" when there is none.
inline std::string or_dash(const std::optional<std::string>& v) { return v ? *v : "-"; }

}  // namespace detail

// "source editor ws=… hash=… id=… title=… created=… turns=N"; absent fields
// read "-".
inline std::string brief(const Session& s) {
  return s.source + " " + s.editor + " ws=" + detail::or_dash(s.workspace) +
         " hash=" + detail::or_dash(s.workspace_hash) + " id=" + s.session_id + " title=" + detail::or_dash(s.title) +
         " created=" + detail::or_dash(s.created) + " turns=" + std::to_string(s.turns.size());
}

// "role @timestamp model=… images=N: content"; absent fields read "-".
inline std::string brief(const Turn& t) {
  return t.role + " @" + detail::or_dash(t.timestamp) + " model=" + detail::or_dash(t.model) +
         " images=" + std::to_string(t.images.size()) + ": " + t.content;
}

// brief() of every turn, in order, for ElementsAre and vector comparisons.
inline std::vector<std::string> briefs(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  out.reserve(turns.size());
  for (const Turn& t : turns) out.push_back(brief(t));
  return out;
}

}  // namespace quorvel::testing
