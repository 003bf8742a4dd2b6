/*
 * Tests how flags become export options: table values typed in any case and as comma lists, the
 * refusal message for each kind of bad value, the pick rules for sources and agents, and the
 * session filter's verdicts. Times typed without a zone are read as local, so the fixture sets TZ
 * to UTC and expected instants can be written as UTC text. The helper at() parses a stored time
 * and assumes it is valid.
 */
#include "cli/options.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "support/test_support.h"
#include "writers/formats.h"

namespace quorvel::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Times typed without a zone are local; UTC here, so that they read alike.
class UtcZone : public ::testing::Test {
 protected:
  UtcZone() {
    tz_.emplace("TZ", "UTC");
    tzset();
  }
  ~UtcZone() override {
    tz_.reset();
    // tzset runs after the reset so that later tests reread their own zone.
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> tz_;
};

Instant at(std::string_view iso) { return *parse_stored_time(iso); }

using ExportOptionsTest = UtcZone;

TEST_F(ExportOptionsTest, ValuesFromTheTablesInAnyCaseAndAsCommaLists) {
  // Every format but the first, typed backwards: one in capitals with the
  // next after a comma, one between blanks and again without.
  std::vector<std::string> wanted;
  for (const writers::Format& format : writers::formats()) wanted.emplace_back(format.key);
  wanted.erase(wanted.begin());
  // The typing tricks below use the first three entries, so three formats beyond the first are
  // needed.
  ASSERT_GE(wanted.size(), 3u);
  ExportFlags f;
  // Reversed, so that the expected table order can only come from export_options reordering them.
  f.formats.assign(wanted.rbegin(), wanted.rend());
  std::transform(f.formats[0].begin(), f.formats[0].end(), f.formats[0].begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  // The first entry now holds two formats, one in capitals, and the second is padded with blanks.
  // The third still appears on its own, so it is typed twice and must come out once.
  f.formats[0] += "," + f.formats[1];
  f.formats[1] = " " + f.formats[2] + " ";
  f.shape = "Merged";
  // Covers a key in mixed case, a group name with spaces, an extension id that no table knows, and
  // a plain key.
  f.sources = {"Cline", "vs code workspace dbs", "acme.chatbot", "copilot-chat"};
  f.agents = {"claude-code-cli,codex-cli"};
  f.since = "2024-05-01";
  f.until = "2024-05-31";
  f.out = "~/out";
  f.no_screenshots = true;
  f.yes = true;
  f.redact = " All ";

  ExportOptions o = export_options(f);
  // Formats in table order, whatever order they were typed in.
  EXPECT_EQ(*o.output.formats, wanted);
  EXPECT_EQ(o.output.merged, true);
  EXPECT_EQ(o.output.screenshots, false);
  EXPECT_EQ(o.output.out_dir, "~/out");
  EXPECT_FALSE(o.output.pattern);
  EXPECT_TRUE(o.output.yes);
  EXPECT_EQ(o.output.redact, redact::Mode::All);
  EXPECT_THAT(*o.read.sources, ElementsAre("cline", "vs code workspace dbs", "acme.chatbot", "copilot-chat"));
  EXPECT_THAT(*o.read.agents, ElementsAre("claude-code-cli", "codex-cli"));
  // A date alone is its whole day.
  EXPECT_EQ(o.filter.since, at("2024-05-01T00:00:00Z"));
  // A date alone as --until reaches the last moment of May 31.
  EXPECT_EQ(o.filter.until, at("2024-06-01T00:00:00Z") - 1);

  ExportFlags all;
  all.formats = {"all"};
  all.no_agents = true;
  ExportOptions every = export_options(all);
  // One format per table row, not counting the "all" entry at the front of format_values.
  EXPECT_EQ(every.output.formats->size(), format_values().size() - 1);
  EXPECT_EQ(every.read.agents, std::vector<std::string>{});
  // Flags left unset stay unset, and --redact keeps its default of Share.
  EXPECT_FALSE(every.read.sources);
  EXPECT_FALSE(every.output.merged);
  EXPECT_FALSE(every.output.screenshots);
  EXPECT_EQ(every.output.redact, redact::Mode::Share);
}

TEST_F(ExportOptionsTest, RefusesWhatIsNotValidNamingTheValidOnes) {
  struct Case {
    const char* name;
    ExportFlags flags;
    std::string message;
  };
  auto with = [](auto set) {
    ExportFlags f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"format", with([](ExportFlags& f) { f.formats = {std::string(writers::formats()[0].key) + ",pdf"}; }),
       "--format: unknown value \"pdf\" (valid: " + fmt::format("{}", fmt::join(format_values(), ", ")) + ")"},
      {"shape", with([](ExportFlags& f) { f.shape = "flat"; }),
       "--shape: unknown value \"flat\" (valid: separate, merged)"},
      {"redact", with([](ExportFlags& f) { f.redact = "some"; }),
       "--redact: unknown value \"some\" (valid: share, all, none)"},
      {"agent", with([](ExportFlags& f) { f.agents = {"nosuch"}; }),
       "--agent: unknown value \"nosuch\" (valid: " + fmt::format("{}", fmt::join(agent_values(), ", ")) + ")"},
      {"source", with([](ExportFlags& f) {
         // A valid value first shows that checking goes on past it and the refusal names only the
         // bad one.
         f.sources = {"cline", "nosuch"};
       }),
       "--source: unknown value \"nosuch\" (valid: " + fmt::format("{}", fmt::join(source_values(), ", ")) + ")"},
      {"agent as source", with([](ExportFlags& f) { f.sources = {"Claude-Code-CLI"}; }),
       "--source: \"claude-code-cli\" is an AI tool outside the editors: name it with --agent"},
      {"since", with([](ExportFlags& f) { f.since = "yesterday"; }), "--since: \"yesterday\" is not a date"},
      {"until", with([](ExportFlags& f) { f.until = "2024-02-30"; }), "--until: \"2024-02-30\" is not a date"},
      {"range", with([](ExportFlags& f) {
         f.since = "2024-06-01";
         f.until = "2024-05-01";
       }),
       "--since 2024-06-01 is after --until 2024-05-01"},
      {"out", with([](ExportFlags& f) { f.out = ""; }), "--out: the folder's name is empty"},
  };
  // Only a UsageError is caught; any other exception leaves the loop and fails the test.
  for (const auto& c : cases) {
    try {
      export_options(c.flags);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }
  // The source list names the table's sources too.
  EXPECT_THAT(source_values(), ::testing::IsSupersetOf({"VS Code workspace DBs", "Cursor composer DB", "Cline"}));
}

TEST(Picks, NamingOneKindLeavesTheOtherOut) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<V> sources, agents;
    bool yes;
    Pick source, agent;
  };
  // A bare {} is nullopt (the flag was not given), while V{} is the empty list --no-agents leaves.
  const Case cases[] = {
      {{}, {}, false, Pick::Ask, Pick::Ask},
      {{}, {}, true, Pick::All, Pick::All},
      {V{"cline"}, {}, true, Pick::Named, Pick::None},
      {V{"all"}, {}, false, Pick::All, Pick::None},
      {{}, V{"claude-code-cli"}, true, Pick::None, Pick::Named},
      {{}, V{"all"}, false, Pick::None, Pick::All},
      {{}, V{}, false, Pick::Ask, Pick::None},  // --no-agents answers only its own question
      {V{"cline"}, V{"all"}, false, Pick::Named, Pick::All},
  };
  for (const auto& c : cases) {
    SourceOptions read{c.sources, c.agents, std::nullopt};
    EXPECT_EQ(source_pick(read, c.yes), c.source);
    EXPECT_EQ(agent_pick(read, c.yes), c.agent);
  }
}

TEST(Filter, KeepsByCreatedTimeElseFirstTurnAndByWorkspace) {
  auto session = [](std::optional<std::string> created, std::optional<std::string> first_turn,
                    std::optional<std::string> workspace) {
    Session s;
    s.created = std::move(created);
    s.workspace = std::move(workspace);
    s.turns.push_back(Turn{"user", "hi", std::move(first_turn), {}, {}});
    return s;
  };
  SessionFilter f;
  f.since = at("2024-05-01T00:00:00Z");
  // The upper bound is inclusive, so a session at exactly 23:59:59Z on May 31 is kept.
  f.until = at("2024-05-31T23:59:59Z");
  f.project = "Proj";
  using V = SessionFilter::Verdict;
  EXPECT_EQ(f.check(session("2024-05-10T08:00:00+00:00", {}, "/home/dev/proj")), V::Keep);
  EXPECT_EQ(f.check(session("2024-05-31T23:59:59Z", {}, "/home/dev/PROJ-2")), V::Keep);
  // The +02:00 offset moves this to 23:00Z on May 31, inside the range.
  EXPECT_EQ(f.check(session("2024-06-01T01:00:00+02:00", {}, "/proj")), V::Keep);  // 23:00 UTC the day before
  EXPECT_EQ(f.check(session("2024-04-30T23:59:59Z", {}, "/proj")), V::OutOfRange);
  // A created text that is no time gives way to the first turn's.
  EXPECT_EQ(f.check(session("last week", "1715328000000", "/proj")), V::Keep);
  EXPECT_EQ(f.check(session({}, "2023-01-01T00:00:00Z", "/proj")), V::OutOfRange);
  EXPECT_EQ(f.check(session({}, {}, "/proj")), V::NoTime);
  EXPECT_EQ(f.check(session("2024-05-10T08:00:00Z", {}, "/home/other")), V::OtherProject);
  // Without a workspace the project cannot match, so the session is refused as another project.
  EXPECT_EQ(f.check(session("2024-05-10T08:00:00Z", {}, {})), V::OtherProject);

  SessionFilter none;
  EXPECT_FALSE(none.active());
  // With no bound and no project set, every session is kept, even one without time or workspace.
  EXPECT_EQ(none.check(session({}, {}, {})), V::Keep);
}

}  // namespace
}  // namespace quorvel::cli
