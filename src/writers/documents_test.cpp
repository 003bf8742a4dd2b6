// The header lines of the Markdown and text documents: the title a session
// is shown under, and the mark of a session its source no longer has.
#include <gtest/gtest.h>

#include <string>

#include "redact/secrets.h"
#include "support/test_support.h"
#include "writers/common.h"
#include "writers/writers.h"

namespace quorvel::writers {
namespace {

// Put together at run time so that the repository holds no key-shaped text.
std::string key() { return std::string("gh") + "p_" + std::string(30, 'k') + "0a1B2c"; }

Session untitled_gone_session() {
  Session s{"claude-code-cli", "cli", std::nullopt, std::nullopt, "s-1", std::nullopt, "2026-03-01T09:00:00Z", {}};
  s.gone_since = "2026-03-04T05:06:07Z";
  s.turns.push_back(Turn{"user", "Deploy with " + key() + " now\nsecond line", std::nullopt, std::nullopt, {}});
  s.turns.push_back(Turn{"assistant", "done", std::nullopt, std::nullopt, {}});
  return s;
}

TEST(Documents, UntitledSessionIsTitledByItsFirstWordsMaskedAndGoneIsMarked) {
  const Sessions sessions{untitled_gone_session()};
  const redact::Scanner scanner;
  const redact::SessionSecrets secrets(scanner, sessions);
  WriteOptions options;
  options.secrets = &secrets;

  testing::TempDir tmp;
  const auto md = write_markdown(sessions, tmp / "export", true, options);
  ASSERT_EQ(md.size(), 1u);
  EXPECT_NE(testing::read_file(md[0]).find("## Session `s-1`\n"
                                           "*Source:* `claude-code-cli` · *Editor:* `cli`\n"
                                           "*Title:* Deploy with [REDACTED:github-token] now\n"
                                           "*Created:* 2026-03-01T09:00:00Z\n"
                                           "*Gone from source since 2026-03-04.*\n"
                                           "\n"),
            std::string::npos)
      << testing::read_file(md[0]);

  const auto txt = write_txt(sessions, tmp / "export", false, options);
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_NE(testing::read_file(txt[0]).find("=== claude-code-cli :: s-1 ===\n"
                                            "Title: Deploy with [REDACTED:github-token] now\n"
                                            "Gone from source since 2026-03-04.\n"
                                            "\n"),
            std::string::npos)
      << testing::read_file(txt[0]);
}

}  // namespace
}  // namespace quorvel::writers
