#include "archive/search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <utf8proc.h>

#include <algorithm>
#include <unordered_set>

#include "archive/digest.h"
#include "archive/statement.h"
#include "model/text.h"
#include "model/titles.h"

namespace quorvel::archive {

namespace {

// A character the full-text tokenizer (unicode61) keeps inside a word:
// letters, numbers, private-use characters, and the marks that go with
// letters. Everything else ends a word.
bool is_index_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_CO:
      return true;
    default:
      return false;
  }
}

// Scripts written without spaces between words. The tokenizer keeps a run
// of them as one word, so a word inside the run is not in the index.
bool is_cjk(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x1100, 0x11FF},   // Hangul Jamo
      {0x2E80, 0x2FDF},   // CJK radicals
      {0x3040, 0x30FF},   // Hiragana, Katakana
      {0x3100, 0x31FF},   // Bopomofo, Hangul compatibility Jamo, Katakana extensions
      {0x3400, 0x4DBF},   // CJK extension A
      {0x4E00, 0x9FFF},   // CJK unified ideographs
      {0xAC00, 0xD7AF},   // Hangul syllables
      {0xF900, 0xFAFF},   // CJK compatibility ideographs
      {0xFF66, 0xFF9F},   // half-width Katakana
      {0x20000, 0x3134F}  // CJK extensions B on
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words the tokenizer would make of the text.
std::vector<std::string> index_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid() && is_index_char(c.cp)) {
      current.append(text.substr(i, c.len));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    i += c.len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// FTS5's string: in double quotes, with a double quote doubled. Whatever
// the text holds, FTS5 reads it as words to find, never as its syntax.
std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

struct TextShape {
  bool cjk = false;
  bool marks = false;  // a character that is neither a word's nor a blank
  bool ends_in_word = false;
};

TextShape shape_of(std::string_view text) {
  TextShape shape;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const bool word = c.valid() && is_index_char(c.cp);
    if (c.valid() && is_cjk(c.cp)) shape.cjk = true;
    if (!word && !(c.valid() && is_blank(c.cp))) shape.marks = true;
    shape.ends_in_word = word;
    i += c.len;
  }
  return shape;
}

QueryTerm make_term(std::string text, bool phrase, bool excluded) {
  QueryTerm t;
  t.text = std::move(text);
  t.excluded = excluded;
  const TextShape shape = shape_of(t.text);
  const std::vector<std::string> words = index_words(t.text);
  if (shape.cjk || words.empty()) {
    t.kind = QueryTerm::Kind::Text;
    t.needle = ascii_lower(t.text);
    return t;
  }
  if (phrase) {
    t.kind = QueryTerm::Kind::Phrase;
    t.match = fts_string(joined(words));
    if (shape.marks) t.needle = ascii_lower(t.text);
    return t;
  }
  if (!shape.marks) {
    t.kind = QueryTerm::Kind::Word;
    // A single letter as a prefix would match nearly every turn.
    t.match = fts_string(t.text);
    if (char_count(t.text) > 1) t.match += '*';
    return t;
  }
  // The words of a code token narrow the turns down; the token itself, marks
  // and all, decides. Its last word may go on ("std::vec" finds "std::vector")
  // unless a mark ends it ("C++" is not every word that starts with "c").
  t.kind = QueryTerm::Kind::Code;
  t.match = fts_string(joined(words));
  if (shape.ends_in_word) t.match += '*';
  t.needle = ascii_lower(t.text);
  return t;
}

// --- reading the archive ---------------------------------------------------

// A statement whose errors the caller sees as SQLite gives them: a refused
// query is the person's to fix, not a broken archive.
class RawStatement {
 public:
  RawStatement(sqlite3* db, const std::string& sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) throw_error(rc);
  }
  ~RawStatement() { sqlite3_finalize(stmt_); }
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  void bind(int i, const std::string& text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_error(rc);
  }
  std::int64_t int_at(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real_at(int col) const { return sqlite3_column_double(stmt_, col); }
  std::optional<std::string> text_at(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }

 private:
  [[noreturn]] void throw_error(int rc) {
    const std::string why = sqlite3_errmsg(db_);
    if ((rc & 0xff) == SQLITE_ERROR && why.find("fts5") != std::string::npos) {
      throw QueryError(fmt::format("The search index cannot take this query ({}).", why));
    }
    throw ArchiveError(fmt::format("The archive cannot be searched: {}", why));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

bool contains_ci(std::string_view text, std::string_view lowered_part) {
  return lower(text).find(lowered_part) != std::string::npos;
}

bool source_wanted(const SearchFilter& filter, const std::string& source) {
  if (filter.sources.empty()) return true;
  const std::string mine = lower(source);
  return std::any_of(filter.sources.begin(), filter.sources.end(),
                     [&](const std::string& s) { return lower(s) == mine; });
}

// The title a session is shown under, reading its user turns one at a time
// until one holds what the person typed.
std::string title_of(Archive& archive, std::int64_t session_row, const std::optional<std::string>& stored) {
  Session s;
  if (stored && !trim_view(*stored).empty()) {
    s.title = stored;
    return shown_title(s);
  }
  detail::OwnStatement users(archive.connection(), archive.path(),
                             "SELECT text FROM turns WHERE session_id = ?1 AND role = 'user' ORDER BY position");
  auto q = users.use();
  q.bind(1, session_row);
  while (q.step()) {
    s.turns.clear();
    Turn& t = s.turns.emplace_back();
    t.role = "user";
    t.content = q.text_at(0);
    if (const Turn* typed = first_typed_turn(s)) return title_from_text(typed->content);
  }
  return {};
}

std::string turn_text(Archive& archive, std::int64_t turn_row) {
  detail::OwnStatement one(archive.connection(), archive.path(), "SELECT text FROM turns WHERE id = ?1");
  auto q = one.use();
  q.bind(1, turn_row);
  return q.step() ? q.text_at(0) : std::string();
}

// --- snippets --------------------------------------------------------------

bool ascii_word_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         static_cast<unsigned char>(c) >= 0x80;
}

struct Found {
  std::size_t at, end;
};

// Every place of one term in the lowered text.
std::vector<Found> places(std::string_view lowered, const QueryTerm& term) {
  std::vector<Found> out;
  std::string needle = term.needle.empty() ? ascii_lower(term.text) : term.needle;
  if (term.kind == QueryTerm::Kind::Phrase && term.needle.empty()) needle = ascii_lower(joined(index_words(term.text)));
  if (needle.empty()) return out;
  for (std::size_t at = lowered.find(needle); at != std::string_view::npos; at = lowered.find(needle, at + 1)) {
    std::size_t end = at + needle.size();
    if (term.kind == QueryTerm::Kind::Word) {
      if (at > 0 && ascii_word_byte(lowered[at - 1])) continue;
      while (end < lowered.size() && ascii_word_byte(lowered[end])) ++end;  // the whole word the prefix starts
    }
    out.push_back({at, end});
  }
  return out;
}

std::size_t back_chars(std::string_view text, std::size_t at, std::size_t count) {
  while (at > 0 && count > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
  }
  return at;
}

}  // namespace

ParsedQuery parse_query(std::string_view typed) {
  ParsedQuery q;
  std::size_t i = 0;
  while (i < typed.size()) {
    if (is_blank(static_cast<unsigned char>(typed[i]))) {
      ++i;
      continue;
    }
    bool excluded = false;
    // "-word" leaves out; "--flag" and a lone "-" are words of their own.
    if (typed[i] == '-' && i + 1 < typed.size() && typed[i + 1] != '-' &&
        !is_blank(static_cast<unsigned char>(typed[i + 1]))) {
      excluded = true;
      ++i;
    }
    if (typed[i] == '"') {
      const std::size_t close = typed.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? typed.size() : close;
      std::string inside(typed.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? typed.size() : close + 1;
      if (!trim_view(inside).empty()) q.terms.push_back(make_term(trim(inside), true, excluded));
      continue;
    }
    std::size_t end = i;
    while (end < typed.size() && !is_blank(static_cast<unsigned char>(typed[end]))) ++end;
    q.terms.push_back(make_term(std::string(typed.substr(i, end - i)), false, excluded));
    i = end;
  }
  if (q.terms.empty()) throw QueryError("Nothing to search for.");
  if (std::all_of(q.terms.begin(), q.terms.end(), [](const QueryTerm& t) { return t.excluded; })) {
    throw QueryError("A search needs a word to find, not only words to leave out.");
  }
  return q;
}

Snippet make_snippet(std::string_view text, const ParsedQuery& query, std::size_t width) {
  const std::string lowered = ascii_lower(text);
  std::vector<Found> found;
  for (const QueryTerm& t : query.terms) {
    if (t.excluded) continue;
    auto p = places(lowered, t);
    found.insert(found.end(), p.begin(), p.end());
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });

  // Some context before the first hit, then the rest of the width.
  std::size_t begin = found.empty() ? 0 : back_chars(text, found.front().at, width / 4);
  if (begin > 0) {
    // Start at a word when one starts soon after the cut.
    for (std::size_t k = begin; k < found.front().at && k < begin + 16; ++k) {
      if (is_blank(static_cast<unsigned char>(text[k]))) {
        begin = k;
        break;
      }
    }
  }
  while (begin > 0 && begin < text.size() && is_blank(static_cast<unsigned char>(text[begin]))) ++begin;
  Snippet out;
  if (begin > 0) out.text = "…";
  // Byte offsets of the text within the window, to where they went.
  std::vector<std::size_t> to_out;
  std::size_t i = begin;
  std::size_t chars = 0;
  bool blank_run = false;
  for (; i < text.size() && chars < width; ++chars) {
    const Utf8Char c = decode_utf8(text, i);
    for (std::size_t k = 0; k < c.len; ++k) to_out.push_back(out.text.size());
    const bool blank = c.valid() && (c.cp < 0x20 || c.cp == 0x7f || (c.cp >= 0x80 && c.cp < 0xa0) || is_blank(c.cp));
    if (blank) {
      if (!blank_run && !out.text.empty() && out.text != "…") out.text += ' ';
      blank_run = true;
    } else if (!c.valid()) {
      append_code_point(out.text, 0xFFFD);
      blank_run = false;
    } else {
      out.text.append(text.substr(i, c.len));
      blank_run = false;
    }
    i += c.len;
  }
  const std::size_t end = i;
  while (!out.text.empty() && out.text.back() == ' ') out.text.pop_back();
  const std::size_t body_end = out.text.size();
  if (end < text.size()) out.text += "…";
  for (const Found& f : found) {
    if (f.at < begin || f.at >= end) continue;
    const std::size_t from = to_out[f.at - begin];
    const std::size_t to = f.end >= end ? body_end : to_out[f.end - begin];
    if (to <= from) continue;
    if (!out.marks.empty() && from < out.marks.back().second) continue;  // overlaps the one before
    out.marks.emplace_back(from, to);
  }
  return out;
}

std::string short_id(std::string_view source, std::string_view session_id) {
  std::string both(source);
  both += '\0';
  both += session_id;
  return sha256_hex(both).substr(0, 8);
}

std::string session_key(std::string_view source, std::string_view session_id) {
  return fmt::format("{}/{}", source, session_id);
}

namespace {

// How many of the newest matching turns a ranked search weighs at first. A
// common word matches nearly every turn, and bm25 costs a few microseconds
// per match: weighing them all would take seconds on a large archive.
constexpr std::int64_t kRankedTurns = 5000;

// What a search reads of one session besides its best turn.
struct SessionRow {
  std::int64_t session = 0, turn = 0, position = 0;
  double score = 0;
  std::optional<std::string> source{}, session_id{}, title{}, created{}, workspace{}, gone_since{}, first_time{};
};

constexpr const char* kSessionColumns =
    "src.name, s.session_id, s.title, s.created, s.workspace, s.gone_since, "
    "(SELECT f.time FROM turns f WHERE f.session_id = s.id ORDER BY f.position LIMIT 1) AS first_time";

void read_session_columns(const RawStatement& q, int from, SessionRow& row) {
  row.source = q.text_at(from);
  row.session_id = q.text_at(from + 1);
  row.title = q.text_at(from + 2);
  row.created = q.text_at(from + 3);
  row.workspace = q.text_at(from + 4);
  row.gone_since = q.text_at(from + 5);
  row.first_time = q.text_at(from + 6);
}

// The hit a row makes, unless the filter leaves its session out.
std::optional<SearchHit> kept_hit(Archive& archive, const ParsedQuery& query, const SearchFilter& filter,
                                  SessionRow& row) {
  SearchHit h;
  h.source = row.source.value_or("");
  if (!source_wanted(filter, h.source)) return std::nullopt;
  h.workspace = std::move(row.workspace);
  if (filter.project && !(h.workspace && contains_ci(*h.workspace, lower(*filter.project)))) return std::nullopt;
  h.created = std::move(row.created);
  if (h.created) h.when = parse_stored_time(*h.created);
  if (!h.when && row.first_time) h.when = parse_stored_time(*row.first_time);
  if (filter.since || filter.until) {
    if (!h.when || (filter.since && *h.when < *filter.since) || (filter.until && *h.when > *filter.until)) {
      return std::nullopt;
    }
  }
  h.session_id = row.session_id.value_or("");
  h.short_id = short_id(h.source, h.session_id);
  h.gone_since = std::move(row.gone_since);
  h.score = -row.score;
  h.turn = row.position;
  h.title = title_of(archive, row.session, row.title);
  Snippet snip = make_snippet(turn_text(archive, row.turn), query);
  h.snippet = std::move(snip.text);
  h.marks = std::move(snip.marks);
  return h;
}

// The conditions on a turn `t` of a search that reads the turns' text: the
// exact text of every term, the words left out, the role.
std::string turn_conditions(const ParsedQuery& query, const SearchFilter& filter, std::vector<std::string>& params) {
  auto param = [&](std::string value) {
    params.push_back(std::move(value));
    return fmt::format("?{}", params.size());
  };
  std::string conditions = "1";
  for (const QueryTerm& t : query.terms) {
    if (t.excluded) {
      // A word left out leaves out the whole session that says it anywhere.
      std::string which = t.match.empty() ? "SELECT x.session_id FROM turns x WHERE 1"
                                          : "SELECT x.session_id FROM turns_fts JOIN turns x ON x.id = "
                                            "turns_fts.rowid WHERE turns_fts MATCH " +
                                                param(t.match);
      if (!t.needle.empty()) which += " AND instr(lower(x.text), " + param(t.needle) + ") > 0";
      conditions += " AND t.session_id NOT IN (" + which + ")";
    } else if (!t.needle.empty()) {
      conditions += " AND instr(lower(t.text), " + param(t.needle) + ") > 0";
    }
  }
  if (filter.role) conditions += " AND t.role = " + param(*filter.role);
  return conditions;
}

// Whether the text holds the exact text of every code token and CJK term.
bool holds_needles(const ParsedQuery& query, std::string_view text) {
  std::string lowered;
  for (const QueryTerm& t : query.terms) {
    if (t.excluded || t.needle.empty()) continue;
    if (lowered.empty()) lowered = ascii_lower(text);
    if (lowered.find(t.needle) == std::string::npos) return false;
  }
  return true;
}

// Reads what a hit shows of its session, one session at a time.
class SessionReader {
 public:
  explicit SessionReader(Archive& archive)
      : about_(archive.connection(), fmt::format("SELECT {} FROM sessions s JOIN sources src ON src.id = "
                                                 "s.source_id WHERE s.id = ?1",
                                                 kSessionColumns)) {}
  bool fill(SessionRow& row) {
    about_.reset();
    about_.bind(1, row.session);
    if (!about_.step()) return false;
    read_session_columns(about_, 0, row);
    return true;
  }

 private:
  RawStatement about_;
};

// The sessions that say a word left out, anywhere.
std::unordered_set<std::int64_t> left_out_sessions(Archive& archive, const ParsedQuery& query) {
  std::unordered_set<std::int64_t> out;
  for (const QueryTerm& t : query.terms) {
    if (!t.excluded) continue;
    std::string sql = t.match.empty() ? "SELECT DISTINCT x.session_id FROM turns x WHERE 1"
                                      : "SELECT DISTINCT x.session_id FROM turns_fts JOIN turns x ON x.id = "
                                        "turns_fts.rowid WHERE turns_fts MATCH ?1";
    if (!t.needle.empty())
      sql += t.match.empty() ? " AND instr(lower(x.text), ?1) > 0" : " AND instr(lower(x.text), ?2) > 0";
    RawStatement q(archive.connection(), sql);
    int n = 0;
    if (!t.match.empty()) q.bind(++n, t.match);
    if (!t.needle.empty()) q.bind(++n, t.needle);
    while (q.step()) out.insert(q.int_at(0));
  }
  return out;
}

// Ranked by bm25 among the newest `newest` matching turns (all when -1),
// walked best first (the newer turn first among equal scores): a session's
// first turn in that order is its best, so the walk ends as soon as `limit`
// sessions are kept, and only the turns walked are read.
std::vector<SearchHit> ranked_search(Archive& archive, const ParsedQuery& query, const SearchFilter& filter,
                                     std::size_t limit, const std::string& match, std::int64_t newest,
                                     const std::unordered_set<std::int64_t>& left_out) {
  const bool needles = std::any_of(query.terms.begin(), query.terms.end(),
                                   [](const QueryTerm& t) { return !t.excluded && !t.needle.empty(); });
  RawStatement ranked(archive.connection(),
                      fmt::format("WITH r AS MATERIALIZED (SELECT rowid AS id, bm25(turns_fts) AS score FROM "
                                  "turns_fts WHERE turns_fts MATCH ?1 ORDER BY rowid DESC LIMIT {}) "
                                  "SELECT id, score FROM r ORDER BY score, id DESC",
                                  newest));
  ranked.bind(1, match);
  RawStatement turn(archive.connection(), "SELECT session_id, position, role FROM turns WHERE id = ?1");
  SessionReader sessions(archive);
  std::unordered_set<std::int64_t> seen;
  std::vector<SearchHit> hits;
  while (hits.size() < limit && ranked.step()) {
    SessionRow row;
    row.turn = ranked.int_at(0);
    row.score = ranked.real_at(1);
    turn.reset();
    turn.bind(1, row.turn);
    if (!turn.step()) continue;
    row.session = turn.int_at(0);
    row.position = turn.int_at(1);
    if (seen.contains(row.session) || left_out.contains(row.session)) continue;
    if (filter.role && turn.text_at(2) != filter.role) continue;
    if (needles && !holds_needles(query, turn_text(archive, row.turn))) continue;
    seen.insert(row.session);
    if (!sessions.fill(row)) continue;
    if (auto h = kept_hit(archive, query, filter, row)) hits.push_back(std::move(*h));
  }
  return hits;
}

// Nothing the index can narrow (CJK, marks alone): the turns are read,
// newest first, until `limit` sessions are found. No rank either.
std::vector<SearchHit> scan_search(Archive& archive, const ParsedQuery& query, const SearchFilter& filter,
                                   std::size_t limit) {
  std::vector<std::string> params;
  const std::string conditions = turn_conditions(query, filter, params);
  RawStatement rows(archive.connection(),
                    "SELECT t.session_id, t.id, t.position FROM turns t WHERE " + conditions + " ORDER BY t.id DESC");
  for (std::size_t i = 0; i < params.size(); ++i) rows.bind(static_cast<int>(i + 1), params[i]);
  SessionReader sessions(archive);
  std::unordered_set<std::int64_t> seen;
  std::vector<SearchHit> hits;
  while (hits.size() < limit && rows.step()) {
    SessionRow row{rows.int_at(0), rows.int_at(1), rows.int_at(2), 0};
    if (!seen.insert(row.session).second || !sessions.fill(row)) continue;
    if (auto h = kept_hit(archive, query, filter, row)) hits.push_back(std::move(*h));
  }
  return hits;
}

// A word's prefix as the words the index holds that start with it, joined
// by OR. The index keeps prefixes of two and three characters only: a longer
// one makes FTS5 gather every turn of every word it starts before the first
// is ranked, where an OR of the words is read lazily, newest first. The
// prefix as it was when it starts many words, is not ASCII (folded otherwise
// by the index), or the index's word list cannot be read.
std::string expanded_prefix(Archive& archive, const QueryTerm& t) {
  constexpr std::size_t kMostWords = 64;
  if (t.kind != QueryTerm::Kind::Word || !t.match.ends_with('*') || t.text.size() < 4) return t.match;
  if (std::any_of(t.text.begin(), t.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return t.match;
  }
  sqlite3* db = archive.connection();
  if (sqlite3_exec(db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.quorvel_terms USING fts5vocab(main, turns_fts, row)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return t.match;
  }
  const std::string from = ascii_lower(t.text);
  const std::string to = from + "\xf4\x8f\xbf\xbf";  // U+10FFFF: after every word that starts with it
  RawStatement q(
      db, fmt::format("SELECT term FROM temp.quorvel_terms WHERE term >= ?1 AND term <= ?2 LIMIT {}", kMostWords + 1));
  q.bind(1, from);
  q.bind(2, to);
  std::vector<std::string> words;
  while (q.step()) words.push_back(fts_string(q.text_at(0).value_or("")));
  if (words.empty() || words.size() > kMostWords) return t.match;
  return fmt::format("{}", fmt::join(words, " OR "));
}

}  // namespace

std::vector<SearchHit> search(Archive& archive, const ParsedQuery& query, const SearchFilter& filter,
                              std::size_t limit) {
  if (limit == 0) return {};
  std::vector<std::string> wanted;
  for (const QueryTerm& t : query.terms) {
    if (!t.excluded && !t.match.empty()) wanted.push_back(expanded_prefix(archive, t));
  }
  if (wanted.empty()) return scan_search(archive, query, filter, limit);
  const std::string match = "(" + fmt::format("{}", fmt::join(wanted, ") AND (")) + ")";

  // The newest matching turns first; when the filter, the exact text of code
  // tokens or sessions with many hits leave fewer than `limit` sessions
  // there, eight times as many, then every matching turn.
  const std::unordered_set<std::int64_t> left_out = left_out_sessions(archive, query);
  std::vector<SearchHit> hits;
  for (std::int64_t newest : {kRankedTurns, 8 * kRankedTurns, std::int64_t{-1}}) {
    hits = ranked_search(archive, query, filter, limit, match, newest, left_out);
    if (hits.size() >= limit || newest < 0) break;
    RawStatement count(archive.connection(),
                       fmt::format("SELECT count(*) FROM (SELECT rowid FROM turns_fts WHERE turns_fts MATCH ?1 "
                                   "ORDER BY rowid DESC LIMIT {})",
                                   newest));
    count.bind(1, match);
    if (!count.step() || count.int_at(0) < newest) break;  // every match was weighed
  }
  return hits;
}

std::vector<SessionRef> resolve_session(Archive& archive, std::string_view id) {
  std::vector<SessionRef> exact, by_id, by_short;
  const std::string id_lower = ascii_lower(id);
  const bool hex = id.size() >= 4 && std::all_of(id_lower.begin(), id_lower.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  detail::OwnStatement all(archive.connection(), archive.path(),
                           "SELECT src.name, s.session_id FROM sessions s JOIN sources src ON src.id = s.source_id "
                           "ORDER BY s.id");
  auto q = all.use();
  while (q.step()) {
    SessionRef ref{q.text_at(0), q.text_at(1)};
    if (session_key(ref.source, ref.session_id) == id) {
      exact.push_back(ref);
    } else if (ref.session_id == id) {
      by_id.push_back(ref);
    } else if (hex && sha256_hex(std::string(ref.source) + '\0' + ref.session_id).starts_with(id_lower)) {
      by_short.push_back(ref);
    }
  }
  if (!exact.empty()) return exact;
  if (!by_id.empty()) return by_id;
  return by_short;
}

std::optional<ArchivedSession> find_session(Archive& archive, const SessionRef& ref) {
  std::optional<ArchivedSession> a = archive.find_session(ref.source, ref.session_id);
  if (a) a->session.gone_since = a->gone_since;
  return a;
}

}  // namespace quorvel::archive
