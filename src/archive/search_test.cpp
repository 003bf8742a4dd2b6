/*
 * Tests archive search end to end against SQLite archives made in temporary folders: query
 * parsing, snippets, ranking, filters, and turning a typed id into sessions. The SearchTest
 * fixture writes six sessions in one sync run, then runs a second sync that scans only zed, so g1
 * is marked gone. Its find and ids helpers reopen the archive for reading on every call and run
 * parse_query, then search. Tests that need other data build their own archive inside a block, so
 * the writing Archive ends before a reading one opens the same file.
 */
#include "archive/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/text.h"
#include "support/test_support.h"

namespace quorvel::archive {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Turn turn(std::string role, std::string text) {
  Turn t;
  t.role = std::move(role);
  t.content = std::move(text);
  return t;
}

// Every session gets the editor "Code" and an origin made from its id; for example, id k1 gives
// "/store/k1".
Session session(std::string source, std::string id, std::optional<std::string> created,
                std::optional<std::string> workspace, std::vector<Turn> turns) {
  Session s;
  s.source = std::move(source);
  s.editor = "Code";
  s.session_id = std::move(id);
  s.created = std::move(created);
  s.workspace = std::move(workspace);
  // Reads s.session_id rather than id, because id was already moved into it.
  s.origin = "/store/" + s.session_id;
  s.turns = std::move(turns);
  return s;
}

// Each session says one thing the others only come close to: a lone "c"
// beside C++, "std values ... vector" beside std::vector, and so on.
std::vector<Session> fixture_sessions() {
  // Beyond the near misses, the fields differ on purpose: only c1 has a tool turn, p1 has no
  // created time, j1 and g1 have no workspace, and k1 and g1 are the only sessions that say
  // Kubernetes.
  return {
      session("claude-code", "k1", "2026-03-01T10:00:00Z", "/home/a/infra",
              {turn("user", "How do I deploy to Kubernetes?"), turn("assistant", "Use kubectl apply with a file.")}),
      session("copilot", "c1", "2026-02-01T10:00:00Z", "/home/a/engine",
              {turn("user", "Why does my C++ code crash in std::vector?"),
               turn("assistant", "Check foo_bar bounds, pass --flag, and read src/cli/list.cpp and /etc/hosts."),
               turn("tool", "ran the exact tests")}),
      session("copilot", "c2", "2026-01-01T10:00:00Z", "/home/a/misc",
              {turn("user", "Is c a letter? std values go in a vector; foo bar; a flag; cli list cpp"),
               turn("assistant", "Commit 3f9a2c1 fixed the etc hosts file; exact the phrase")}),
      session("cline", "j1", "2026-03-05T10:00:00Z", std::nullopt,
              {turn("user", "我喜欢编程语言和数据库"), turn("assistant", "日本語のテキストです")}),
      session("cline", "p1", std::nullopt, "/home/a/infra", {turn("user", "the exact phrase matters")}),
      session("zed", "g1", "2026-03-10T10:00:00Z", std::nullopt, {turn("user", "Kubernetes cluster notes")}),
  };
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "archive.sqlite";
    Archive a = Archive::for_sync(path_);
    const SyncRun first = a.begin_run();
    for (const Session& s : fixture_sessions()) a.store(first, s);
    a.finish_run(first);
    // A later complete scan of zed misses g1: it stays, marked gone.
    const SyncRun second = a.begin_run();
    // Only zed is listed as fully scanned. Sessions of the other sources are not stored again in
    // this run, yet they stay unmarked; the kubectl hit on k1 checks that.
    const std::vector<std::string> scanned{"zed"};
    a.mark_gone(second, scanned);
    a.finish_run(second);
  }

  // Opens a reading archive per query, so each query sees what SetUp committed.
  std::vector<SearchHit> find(std::string_view query, const SearchFilter& filter = {}, std::size_t limit = 20) {
    Archive a = Archive::for_reading(path_);
    return search(a, parse_query(query), filter, limit);
  }

  // Sorted, so a case compares the set of sessions found and not the ranking order.
  std::vector<std::string> ids(std::string_view query, const SearchFilter& filter = {}) {
    std::vector<std::string> out;
    for (const SearchHit& h : find(query, filter)) out.push_back(h.session_id);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  fs::path path_;
};

// The literal must parse, because the optional is dereferenced without a check.
Instant at(std::string_view iso) { return *parse_stored_time(iso); }

TEST_F(SearchTest, FindsWhatEachKindOfTermAsksFor) {
  struct Case {
    std::string query;
    SearchFilter filter;
    std::vector<std::string> ids;  // sorted
  };
  // Traced: "exact phrase" unquoted needs both words anywhere, so c2 ("exact the phrase") and p1
  // match; the quoted form needs them adjacent and keeps only p1. In exact -"the phrase", c2
  // contains "the phrase" and is dropped, which leaves c1 (through its tool turn) and p1. The
  // query 数据 -日本 finds nothing because j1 holds both terms. The filter rows show that source and
  // project match in any letter case, that since and until are compared with the created time (g1
  // is found although it is marked gone), and that a role limits which turns may match.
  const std::vector<Case> cases = {
      {"kube", {}, {"g1", "k1"}},  // a prefix
      {"KUBERNETES", {}, {"g1", "k1"}},
      {"kubectl apply", {}, {"k1"}},
      {"\"exact phrase\"", {}, {"p1"}},
      {"exact phrase", {}, {"c2", "p1"}},
      {"kube -kubectl", {}, {"g1"}},  // the whole session is left out, not only the turn
      {"exact -\"the phrase\"", {}, {"c1", "p1"}},
      {"C++", {}, {"c1"}},
      {"std::vector", {}, {"c1"}},
      {"std::vec", {}, {"c1"}},
      {"foo_bar", {}, {"c1"}},
      {"--flag", {}, {"c1"}},
      {"src/cli/list.cpp", {}, {"c1"}},
      {"/etc/hosts", {}, {"c1"}},
      {"3f9a2c1", {}, {"c2"}},
      {"vector -std::vector", {}, {"c2"}},
      {"编程", {}, {"j1"}},
      {"テキスト", {}, {"j1"}},
      {"数据 -日本", {}, {}},
      {"kube", {.sources = {"ZED"}}, {"g1"}},
      {"kube", {.project = "INFRA"}, {"k1"}},
      {"kube", {.since = at("2026-03-02T00:00:00Z")}, {"g1"}},
      {"kube", {.until = at("2026-03-02T00:00:00Z")}, {"k1"}},
      {"exact", {.role = "tool"}, {"c1"}},
      {"kubectl", {.role = "user"}, {}},
      {"nothing-like-this", {}, {}},
  };
  // The query is streamed after the matcher, so a failing case names itself.
  for (const Case& c : cases) EXPECT_THAT(ids(c.query, c.filter), ElementsAreArray(c.ids)) << c.query;
}

TEST_F(SearchTest, HitsCarryTheSessionAndTheirBestTurn) {
  const auto hits = find("kubectl");
  ASSERT_EQ(hits.size(), 1u);
  const SearchHit& h = hits[0];
  EXPECT_EQ(h.source, "claude-code");
  EXPECT_EQ(h.short_id, short_id("claude-code", "k1"));
  EXPECT_EQ(h.title, "How do I deploy to Kubernetes?");  // no stored title: the first typed message
  // Turns count from 0: the user question is turn 0, and the reply holding the match is turn 1.
  EXPECT_EQ(h.turn, 1);
  EXPECT_EQ(h.snippet, "Use kubectl apply with a file.");
  // Marks are byte offsets into the snippet with an exclusive end: "Use " takes bytes 0 to 3, so
  // "kubectl" spans 4 to 11.
  ASSERT_THAT(h.marks, ElementsAre(std::pair<std::size_t, std::size_t>{4, 11}));
  EXPECT_EQ(h.when, at("2026-03-01T10:00:00Z"));
  EXPECT_FALSE(h.gone_since);

  // Only g1 says cluster, and g1 is the session SetUp's second run marked gone.
  const auto gone = find("cluster");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].gone_since);
}

TEST(SearchRanking, BetterScoreFirstThenTheNewerSession) {
  TempDir dir;
  {
    // The block ends the writing archive before the reading one below opens the file.
    Archive a = Archive::for_sync(dir / "a.sqlite");
    const SyncRun run = a.begin_run();
    a.store(run, session("s", "weak", "2026-05-01T00:00:00Z", std::nullopt,
                         {turn("user", "rust is one of many languages people write programs and tools in today")}));
    a.store(run, session("s", "strong", "2020-01-01T00:00:00Z", std::nullopt, {turn("user", "rust rust borrow")}));
    a.store(run, session("s", "tie-old", "2021-01-01T00:00:00Z", std::nullopt, {turn("user", "same words here")}));
    a.store(run, session("s", "tie-new", "2022-01-01T00:00:00Z", std::nullopt, {turn("user", "same words here")}));
  }
  Archive a = Archive::for_reading(dir / "a.sqlite");
  auto order = [&](std::string_view q, std::size_t limit = 20) {
    std::vector<std::string> out;
    for (const auto& h : search(a, parse_query(q), {}, limit)) out.push_back(h.session_id);
    return out;
  };
  // strong says rust twice in three words and wins although it is years older; weak says it once
  // in a long sentence.
  EXPECT_THAT(order("rust"), ElementsAre("strong", "weak"));
  // Identical texts score alike, so the later created time puts tie-new first. The limit is
  // applied after that ordering, so a limit of 1 keeps only tie-new.
  EXPECT_THAT(order("same words"), ElementsAre("tie-new", "tie-old"));
  EXPECT_THAT(order("same words", 1), ElementsAre("tie-new"));
}

TEST(SearchRanking, LooksPastTheNewestMatchesWhenTheFilterLeavesTooFew) {
  // Ranking weighs the newest few thousand matching turns first; a session
  // older than all of them must still be found when the filter wants it.
  TempDir dir;
  {
    Archive a = Archive::for_sync(dir / "a.sqlite");
    const SyncRun run = a.begin_run();
    a.store(run, session("old", "o", std::nullopt, std::nullopt, {turn("user", "needle in the hay")}));
    // Twelve thousand matching turns in one session make the matches outnumber the few thousand
    // that ranking weighs first.
    std::vector<Turn> many(12000, turn("user", "needle again"));
    a.store(run, session("new", "n", std::nullopt, std::nullopt, std::move(many)));
  }
  Archive a = Archive::for_reading(dir / "a.sqlite");
  // Only source old passes the filter, so search has to reach past n's many matches to find o.
  const auto hits = search(a, parse_query("needle"), {.sources = {"old"}}, 20);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].session_id, "o");
  // Unfiltered, each session comes back once, not once per matching turn.
  EXPECT_EQ(search(a, parse_query("needle"), {}, 20).size(), 2u);
}

TEST_F(SearchTest, TypedSyntaxNeverReachesSqlOrTheIndex) {
  // Each is searched for as words; none may throw or change the archive.
  for (std::string_view q : {"kube\" OR \"x", "NEAR(kube deploy)", "kube AND", "*", "^kube", "kube:*",
                             "'; DROP TABLE turns; --", "text:kube", "(kube", "a\"b", "+++ --", "%_"}) {
    EXPECT_NO_THROW(find(q)) << q;
  }
  // The archive still answers as before, so none of the queries above altered it.
  EXPECT_THAT(ids("kube"), ElementsAre("g1", "k1"));
}

TEST(ParseQuery, RefusesQueriesWithNothingToFind) {
  // None of these has a word to look for: there is nothing at all, only blanks, quotes alone, an
  // empty phrase, or only terms to leave out.
  for (std::string_view q : {"", "   ", "\"", "\"\"\"", "-kube", "-kube -\"a b\"", "\"\""})
    EXPECT_THROW(parse_query(q), QueryError) << q;
}

TEST(ParseQuery, QuotesEveryWordForTheIndex) {
  // Traced: kube stays a word; say ""hi splits into say and hi; C++ becomes C; -x is kept as
  // excluded; and std::vec becomes the two-word phrase "std vec". Only the unquoted kube and
  // std::vec end in * for a prefix match. The quoted words and the one-letter C, x and a do not.
  const ParsedQuery q = parse_query("kube \"say \"\"hi\" C++ -x std::vec a");
  std::vector<std::string> matches;
  for (const auto& t : q.terms) matches.push_back(t.match + (t.excluded ? " (out)" : ""));
  EXPECT_THAT(matches, ElementsAre("\"kube\"*", "\"say\"", "\"hi\"", "\"C\"", "\"x\" (out)", "\"std vec\"*", "\"a\""));
}

TEST(Snippet, CutsAroundTheFirstHitOnOneLine) {
  // Three hundred x characters with a space at every eleventh position from 10 on, so the cut has
  // word boundaries to fall on.
  std::string text(300, 'x');
  for (std::size_t i = 10; i < text.size(); i += 11) text[i] = ' ';
  // Eighteen bytes, with a newline, a tab and another newline around "the Needle found", placed in
  // the middle of the text.
  text.replace(150, 18, "\nthe Needle\tfound\n");
  const Snippet s = make_snippet(text, parse_query("needle"));
  EXPECT_TRUE(s.text.starts_with("…"));
  EXPECT_TRUE(s.text.ends_with("…"));
  EXPECT_EQ(s.text.find('\n'), std::string::npos);
  // The newline and the tab come back as spaces, which keeps the snippet on one line.
  EXPECT_THAT(s.text, HasSubstr(" the Needle found "));
  ASSERT_EQ(s.marks.size(), 1u);
  // The mark is a byte range of s.text, so the marked span reads "Needle" in its written case even
  // though the query was lower case.
  EXPECT_EQ(s.text.substr(s.marks[0].first, s.marks[0].second - s.marks[0].first), "Needle");
  EXPECT_LE(char_count(s.text), 102u);
}

TEST(Snippet, MarksEveryTermAndTheWholeWordAPrefixStarts) {
  // The prefix kube marks the whole words Kubernetes and kubectl, in text order, with std::vector
  // between them.
  const Snippet s = make_snippet("Kubernetes runs std::vector code, kubectl too", parse_query("kube std::vector"));
  std::vector<std::string> marked;
  for (const auto& [from, to] : s.marks) marked.push_back(s.text.substr(from, to - from));
  EXPECT_THAT(marked, ElementsAre("Kubernetes", "std::vector", "kubectl"));
}

TEST(ResolveSession, TakesAKeyASessionIdOrTheStartOfAShortId) {
  // Two ids whose short ids share their first four digits.
  std::map<std::string, std::string> seen;
  std::string one, two;
  for (int i = 0; one.empty(); ++i) {
    const std::string id = "amb-" + std::to_string(i);
    auto [it, fresh] = seen.emplace(short_id("src", id).substr(0, 4), id);
    // fresh is false when that start was already taken. Then one is the earlier id and two the
    // current one, and setting one ends the loop.
    if (!fresh) {
      one = it->second;
      two = id;
    }
  }
  TempDir dir;
  {
    Archive a = Archive::for_sync(dir / "a.sqlite");
    const SyncRun run = a.begin_run();
    a.store(run, session("src", one, std::nullopt, std::nullopt, {turn("user", "first")}));
    a.store(run, session("src", two, std::nullopt, std::nullopt, {turn("user", "second")}));
    // A source with a slash in it, so the key src/x/y must still resolve to source src/x and id y.
    a.store(run, session("src/x", "y", std::nullopt, std::nullopt, {turn("user", "slash in the source")}));
  }
  Archive a = Archive::for_reading(dir / "a.sqlite");
  auto names = [&](std::string_view id) {
    std::vector<std::string> out;
    for (const auto& r : resolve_session(a, id)) out.push_back(session_key(r.source, r.session_id));
    return out;
  };
  EXPECT_THAT(names(short_id("src", one)), ElementsAre("src/" + one));
  // The shared four-character start names both sessions.
  EXPECT_THAT(names(short_id("src", one).substr(0, 4)), ElementsAre("src/" + one, "src/" + two));
  EXPECT_THAT(names("src/" + two), ElementsAre("src/" + two));
  EXPECT_THAT(names(two), ElementsAre("src/" + two));
  EXPECT_THAT(names("src/x/y"), ElementsAre("src/x/y"));
  EXPECT_THAT(names("abc"), IsEmpty());  // too short to be a short id
  // Nine characters that no stored short id starts with: a non-match gives an empty list, not an
  // error.
  EXPECT_THAT(names("ffffffff0"), IsEmpty());

  const auto found = find_session(a, {"src/x", "y"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session.turns.at(0).content, "slash in the source");
  EXPECT_FALSE(find_session(a, {"src", "missing"}));
}

}  // namespace
}  // namespace quorvel::archive
