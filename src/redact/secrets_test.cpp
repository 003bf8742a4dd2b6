/*
 * Checks that SessionSecrets knows texts by where they live rather than by their content, and that
 * it totals and counts its findings per rule name. Also checks that every mode name reads back to
 * itself.
 */
#include "redact/secrets.h"

#include <gtest/gtest.h>

namespace quorvel::redact {
namespace {

// A 40-byte token made of the prefix, 30 fill bytes and six fixed ones; the prefix is joined from
// two pieces, so no whole token stands in the source.
std::string github_token(char fill) { return std::string("gh") + "p_" + std::string(30, fill) + "0a1B2c"; }

TEST(SessionSecrets, KnowsEachScannedTextByItsPlaceAndCountsPerRule) {
  const Scanner scanner;
  std::vector<Session> sessions(2);
  sessions[0].title = "deploy with " + github_token('x');
  sessions[0].turns.push_back({"user", "use " + github_token('y') + " and " + github_token('z'), {}, {}, {}});
  sessions[0].turns.push_back({"assistant", "done", {}, {}, {}});
  sessions[1].workspace = "/home/me/app";
  sessions[1].turns.push_back({"user", "postgres://me:Pw0rdPw0rd@db/x", {}, {}, {}});

  const SessionSecrets secrets(scanner, sessions);

  // Four findings: one in the title, two in the first turn and one password in the URL.
  EXPECT_EQ(secrets.total(), 4u);
  EXPECT_EQ(secrets.of(*sessions[0].title).size(), 1u);
  EXPECT_EQ(secrets.of(sessions[0].turns[0].content).size(), 2u);
  EXPECT_TRUE(secrets.of(sessions[0].turns[1].content).empty());
  EXPECT_EQ(secrets.of(sessions[1].turns[0].content).size(), 1u);
  // An equal text elsewhere is not one of the scanned ones.
  const std::string copy = sessions[0].turns[0].content;
  EXPECT_TRUE(secrets.of(copy).empty());

  const auto counts = secrets.counts();
  // The title and the first turn give github-token three, ahead of url-password with one.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].rule, "github-token");
  EXPECT_EQ(counts[0].count, 3u);
  EXPECT_EQ(counts[1].rule, "url-password");
  EXPECT_EQ(counts[1].count, 1u);
}

TEST(Modes, ReadByNameWithShareFirst) {
  ASSERT_EQ(mode_names().size(), 3u);
  EXPECT_EQ(mode_names()[0], "share");
  for (std::string_view name : mode_names()) EXPECT_EQ(mode_name(*parse_mode(name)), name);
  EXPECT_FALSE(parse_mode("some"));
}

}  // namespace
}  // namespace quorvel::redact
