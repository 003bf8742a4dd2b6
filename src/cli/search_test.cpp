/*
 * Tests the search and show commands against a real archive file in a temporary directory. The
 * fixture stores two sessions in one sync run, then drives cmd_search and cmd_show through
 * consoles that write into strings. Each test checks the returned status and the exact text on
 * standard output and standard error: search for rows, highlighting, JSON lines and each failure,
 * and show for lookup by short id or key, the starting turn, the three formats and an ambiguous
 * prefix.
 */
#include "cli/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cli/show.h"
#include "model/json.h"
#include "support/test_support.h"

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds a session with a fixed editor, creation time and workspace, with the origin derived from
// the id; turns are added in the given order, so the first pair becomes turn 0.
Session session(std::string source, std::string id, std::vector<std::pair<std::string, std::string>> turns) {
  Session s;
  s.source = std::move(source);
  s.editor = "Code";
  s.session_id = std::move(id);
  s.origin = "/store/" + s.session_id;
  s.created = "2026-03-04T14:05:00Z";
  s.workspace = "/home/a/webshop";
  for (auto& [role, text] : turns) {
    Turn& t = s.turns.emplace_back();
    t.role = role;
    t.content = text;
  }
  return s;
}

// Console output and the status of one command.
struct Outcome {
  Status status;
  std::string out, err;
};

// Each test gets a fresh archive holding s-1 from claude-code, which mentions Kubernetes and
// kubectl, and s-2 from copilot, which matches neither query.
class ArchiveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    archive::Archive a = archive::Archive::for_sync(path_);
    const archive::SyncRun run = a.begin_run();
    // The assistant turn carries a raw escape sequence so the tests can check that no output
    // passes it through.
    a.store(run, session("claude-code", "s-1",
                         {{"user", "Deploy the webshop to Kubernetes"},
                          {"assistant", "Outcome kubectl apply -f deploy.yaml\x1b[31m now"}}));
    a.store(run, session("copilot", "s-2", {{"user", "unrelated words"}}));
  }

  Outcome search(std::string query, bool json = false, bool color = false) {
    SearchRequest r;
    r.query = std::move(query);
    r.archive = path_;
    r.json = json;
    Outcome out;
    term::Console o(&out.out, color, 200), e(&out.err, false, 200);
    out.status = cmd_search(r, o, e);
    return out;
  }

  Outcome show(std::string id, ShowFormat format = ShowFormat::Text, std::optional<std::size_t> turn = std::nullopt) {
    ShowRequest r{std::move(id), path_, turn, format};
    Outcome out;
    term::Console o(&out.out, false, 200), e(&out.err, false, 200);
    out.status = cmd_show(r, o, e);
    return out;
  }

  TempDir dir_;
  // Declared after dir_, so dir_ is constructed first and this initializer can build on it.
  fs::path path_ = dir_ / "archive.sqlite";
};

TEST_F(ArchiveCommands, SearchPrintsOneRowPerSessionWithItsSnippet) {
  const Outcome plain = search("kube");
  EXPECT_EQ(plain.status, Status::Ok);
  EXPECT_THAT(plain.out, HasSubstr(archive::short_id("claude-code", "s-1")));
  // Row layout: source, the last component of the workspace (/home/a/webshop gives webshop), then
  // the snippet, separated by two spaces.
  EXPECT_THAT(plain.out, HasSubstr("claude-code  webshop  Deploy the webshop to Kubernetes"));
  EXPECT_THAT(plain.out, Not(HasSubstr("\x1b")));

  // On a colour terminal the matched word stands out; a control character
  // from the chat never reaches it raw.
  const Outcome coloured = search("kubectl", false, true);
  // The split literal checks that the word comes right after the end of a style sequence and is
  // followed by the reset sequence.
  EXPECT_THAT(coloured.out, HasSubstr("m"
                                      "kubectl"
                                      "\x1b[0m"));
  EXPECT_THAT(coloured.out, Not(HasSubstr("\x1b[31m")));
}

TEST_F(ArchiveCommands, SearchJsonLinesCarryTheKeyAndShortId) {
  const Outcome r = search("kubectl", true);
  ASSERT_EQ(r.status, Status::Ok);
  json::Reader reader;
  // Each hit is one JSON object per line, so only the text up to the first newline is parsed.
  const json::Opt line = reader.parse(r.out.substr(0, r.out.find('\n')));
  ASSERT_TRUE(line);
  EXPECT_EQ(json::text(json::get(line, "key")), "claude-code/s-1");
  EXPECT_EQ(json::text(json::get(line, "short_id")), archive::short_id("claude-code", "s-1"));
  // The match is in the assistant reply, turn 1 counted from 0, the same numbering show takes as
  // its starting turn.
  EXPECT_EQ(json::number(json::get(line, "turn")), 1);
  EXPECT_EQ(json::text(json::get(line, "created")), "2026-03-04T14:05:00Z");
  EXPECT_THAT(std::string(json::text(json::get(line, "snippet"))), StartsWith("Outcome kubectl apply"));
}

TEST_F(ArchiveCommands, SearchEndsWithAStatusForEachFailure) {
  const Outcome none = search("nowhere");
  EXPECT_EQ(none.status, Status::Failed);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, HasSubstr("No session matches nowhere."));

  EXPECT_EQ(search("-kube").status, Status::Usage);

  SearchRequest r;
  r.query = "kube";
  r.archive = dir_ / "missing.sqlite";
  std::string out, err;
  term::Console o(&out, false, 200), e(&err, false, 200);
  EXPECT_EQ(cmd_search(r, o, e), Status::Failed);
  EXPECT_EQ(err, "No archive at " + (dir_ / "missing.sqlite").string() + ": quorvel sync makes one.\n");
  ShowRequest s{"abcd", dir_ / "missing.sqlite", std::nullopt, ShowFormat::Text};
  err.clear();
  EXPECT_EQ(cmd_show(s, o, e), Status::Failed);
  EXPECT_THAT(err, HasSubstr("quorvel sync makes one."));
}

TEST_F(ArchiveCommands, ShowTakesTheShortIdOrTheKey) {
  const Outcome by_short = show(archive::short_id("claude-code", "s-1"));
  ASSERT_EQ(by_short.status, Status::Ok) << by_short.err;
  EXPECT_THAT(by_short.out, HasSubstr("Deploy the webshop to Kubernetes"));
  // Show prints the escape character as a visible symbol instead of passing it on or dropping it.
  EXPECT_THAT(by_short.out, HasSubstr("Outcome kubectl apply -f deploy.yaml␛[31m now"));
  EXPECT_EQ(show("claude-code/s-1").out, by_short.out);

  const Outcome from_turn = show("claude-code/s-1", ShowFormat::Text, 1);
  EXPECT_THAT(from_turn.out, Not(HasSubstr("── [0]")));
  EXPECT_THAT(from_turn.out, HasSubstr("── [1] assistant"));
  // The session has two turns, so turn 5 is out of range and ends with Usage, not Failed.
  EXPECT_EQ(show("claude-code/s-1", ShowFormat::Text, 5).status, Status::Usage);

  const Outcome md = show("claude-code/s-1", ShowFormat::Markdown);
  EXPECT_THAT(md.out, StartsWith("# Session `s-1`"));
  const Outcome js = show("copilot/s-2", ShowFormat::Json);
  json::Reader reader;
  const json::Opt doc = reader.parse(js.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::text(json::get(doc, "session_id")), "s-2");
  EXPECT_THAT(js.out, HasSubstr("\"content\": \"unrelated words\""));

  const Outcome unknown = show("copilot/nope");
  EXPECT_EQ(unknown.status, Status::Failed);
  EXPECT_THAT(unknown.err, HasSubstr("No archived session copilot/nope."));
}

TEST(ShowAmbiguous, ListsTheCandidates) {
  std::map<std::string, std::string> seen;
  std::string one, two;
  // Tries ids amb-0, amb-1 and so on until two share the first four characters of their short id;
  // the map keeps the first id seen per prefix, so on a repeat one is the earlier id and two the
  // current one.
  for (int i = 0; one.empty(); ++i) {
    const std::string id = "amb-" + std::to_string(i);
    auto [it, fresh] = seen.emplace(archive::short_id("src", id).substr(0, 4), id);
    if (!fresh) {
      one = it->second;
      two = id;
    }
  }
  TempDir dir;
  {
    // This archive object is destroyed at the closing brace below, before cmd_show opens the same
    // file.
    archive::Archive a = archive::Archive::for_sync(dir / "a.sqlite");
    const archive::SyncRun run = a.begin_run();
    a.store(run, session("src", one, {{"user", "first"}}));
    a.store(run, session("src", two, {{"user", "second"}}));
  }
  std::string out, err;
  term::Console o(&out, false, 200), e(&err, false, 200);
  ShowRequest r{archive::short_id("src", one).substr(0, 4), dir / "a.sqlite", std::nullopt, ShowFormat::Text};
  EXPECT_EQ(cmd_show(r, o, e), Status::Usage);
  EXPECT_THAT(err, HasSubstr("src/" + one));
  EXPECT_THAT(err, HasSubstr("src/" + two));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quorvel::cli
