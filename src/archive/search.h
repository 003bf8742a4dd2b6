// Finding turns in the archive by what they say, and sessions by the ids
// search prints. The query is parsed into terms here and handed to SQLite
// only as bound parameters, so no typed text is ever read as SQL or as
// full-text query syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "model/instant.h"

namespace quorvel::archive {

// A query that asks for nothing that can be found (empty, or only words to
// leave out); the message says why, for the person who typed it.
class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One thing a query asks for (or, excluded, against).
struct QueryTerm {
  enum class Kind {
    Word,    // letters and digits only: found as the start of a word
    Phrase,  // "typed in quotes": these words in this order
    Code,    // a word with marks in it (C++, std::vector, --flag, a/b.cpp): found whole
    Text,    // CJK, or nothing the index keeps: found by reading the turns' text
  };
  Kind kind = Kind::Word;
  std::string text;  // as typed, quotes and leading "-" taken off
  bool excluded = false;
  // The full-text part, every word quoted; empty when the index cannot
  // narrow this term.
  std::string match;
  // Text the turn must hold (ASCII case ignored) for the term to be found
  // there; empty when the full-text part is exact.
  std::string needle;
};

struct ParsedQuery {
  std::vector<QueryTerm> terms;
};

// Splits what was typed into terms. Throws QueryError for a query with no
// term to find.
ParsedQuery parse_query(std::string_view typed);

// Which sessions and turns a search keeps besides the text.
struct SearchFilter {
  std::vector<std::string> sources{};    // source names, any letter case; empty: all
  std::optional<std::string> role{};     // the turn's role
  std::optional<Instant> since{};        // the session's time (created, else its first turn's)
  std::optional<Instant> until{};        // ... up to this moment, itself included
  std::optional<std::string> project{};  // the workspace contains it, in any letter case
};

// The best turn of one session a search found.
struct SearchHit {
  std::string source;
  std::string session_id;
  std::string short_id;
  std::string title;  // as shown: the stored title's first line, else made from the first typed message
  std::optional<std::string> created;
  std::optional<Instant> when;  // the session's time
  std::optional<std::string> workspace;
  std::optional<std::string> gone_since;
  double score = 0;  // bm25: lower is better
  std::int64_t turn = 0;
  std::string snippet;                                     // one line around the hit
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // byte ranges of the snippet that matched
};

// The sessions whose turns match, at most `limit`, each with its best turn:
// best first by bm25 (among equal scores the turn archived last), weighing
// the newest matches first on a large archive (see search.cpp); with no term
// the index can narrow, the newest sessions first. Rows are read one at a
// time: only the hits kept are held. Throws QueryError when SQLite refuses
// the query, ArchiveError otherwise.
std::vector<SearchHit> search(Archive& archive, const ParsedQuery& query, const SearchFilter& filter,
                              std::size_t limit);

// The one line around the first place a term of the query is found in the
// text, about `width` characters, with the ranges where terms are found.
struct Snippet {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> marks;
};
Snippet make_snippet(std::string_view text, const ParsedQuery& query, std::size_t width = 100);

// The short id search shows: the first 8 hex digits of a SHA-256 of the
// source and the session id, so that it stays the same across syncs.
std::string short_id(std::string_view source, std::string_view session_id);

// The id of a session as `search --json` gives it: "source/session_id".
std::string session_key(std::string_view source, std::string_view session_id);

struct SessionRef {
  std::string source;
  std::string session_id;
};

// The sessions an id typed by the person names: a full key, a session id,
// or the start (4 hex digits at least) of a short id. Several when it is
// ambiguous, none when unknown.
std::vector<SessionRef> resolve_session(Archive& archive, std::string_view id);

// One archived session read back whole; no value when the archive has none
// under this source and id.
std::optional<ArchivedSession> find_session(Archive& archive, const SessionRef& ref);

}  // namespace quorvel::archive
