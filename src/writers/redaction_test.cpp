// Every writer masks the secrets of every text it copies from the chats
// when the run asks it to, and writes the texts unchanged when not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "redact/secrets.h"
#include "support/test_support.h"
#include "writers/common.h"
#include "writers/formats.h"
#include "writers/writers.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;

// Put together at run time so that the repository holds no key-shaped text.
std::string key(char fill) { return std::string("gh") + "p_" + std::string(30, fill) + "0a1B2c"; }

std::vector<Session> sessions_with_secrets() {
  Session s{"claude-code-cli", "cli", "/srv/" + key('w'), std::nullopt, "s-1", "deploy " + key('t'), {}, {}};
  s.turns.push_back(Turn{"user", "push with " + key('u') + " please", std::nullopt, std::nullopt, {}});
  s.turns.push_back(Turn{"assistant", "done", std::nullopt, std::nullopt, {}});
  return {s};
}

// All bytes of every file under the folder.
std::string everything_under(const fs::path& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) all += testing::read_file(e.path());
  }
  return all;
}

TEST(Redaction, EveryFormatMasksContentTitleAndWorkspaceOnlyWhenAsked) {
  const auto sessions = sessions_with_secrets();
  const redact::Scanner scanner;
  const redact::SessionSecrets secrets(scanner, sessions);
  ASSERT_EQ(secrets.total(), 3u);
  for (const Format& f : formats()) {
    for (bool merged : {false, true}) {
      for (bool masked : {false, true}) {
        testing::TempDir tmp;
        WriteOptions options;
        if (masked) options.secrets = &secrets;
        f.write(sessions, tmp / "export", merged, options);
        const std::string all = everything_under(tmp.path());
        const std::string where = std::string(f.key) + (merged ? " merged" : " separate");
        EXPECT_EQ(all.find(key('u')) == std::string::npos, masked) << where;
        EXPECT_EQ(all.find("[REDACTED:github-token] please") != std::string::npos, masked) << where;
        // The turns around a masked one are written as they are.
        EXPECT_NE(all.find("done"), std::string::npos) << where;
        if (masked) {
          EXPECT_EQ(all.find(key('t')), std::string::npos) << where;
          EXPECT_EQ(all.find(key('w')), std::string::npos) << where;
        }
      }
    }
  }
}

// Every name under the folder, relative to it.
std::string names_under(const fs::path& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) all += fs::relative(e.path(), root).string() + "\n";
  return all;
}

// The session id and an image's alt text reach files too, the id also their
// names: the screenshots' and the Markdown files'. A format that places its
// images from the run's store saves its own under the masked id.
TEST(Redaction, MaskedFormatsMaskSessionIdsImageAltsAndTheNamesMadeFromThem) {
  Session s{"claude-code-cli", "cli", std::nullopt, std::nullopt, "s-" + key('i'), std::nullopt, {}, {}};
  Turn turn{"user", "look", std::nullopt, std::nullopt, {}};
  turn.images.push_back(ImageAttachment{"image/png", "QUJD", std::nullopt, "shot of " + key('a')});
  s.turns.push_back(std::move(turn));
  const std::vector<Session> sessions{s};
  const redact::Scanner scanner;
  const redact::SessionSecrets secrets(scanner, sessions);
  ASSERT_EQ(secrets.total(), 2u);
  testing::TempDir store_dir;
  const ImageStore store(sessions, store_dir.path(), {});
  for (const Format& f : formats()) {
    for (bool merged : {false, true}) {
      for (const ImageStore* images : {static_cast<const ImageStore*>(nullptr), &store}) {
        testing::TempDir tmp;
        WriteOptions options;
        options.secrets = &secrets;
        options.include_screenshots = true;
        options.images = images;
        f.write(sessions, tmp / "export", merged, options);
        const std::string all = everything_under(tmp.path()) + names_under(tmp.path());
        const std::string where =
            std::string(f.key) + (merged ? " merged" : " separate") + (images ? " from the store" : "");
        EXPECT_EQ(all.find(key('i')), std::string::npos) << where;
        EXPECT_EQ(all.find(key('a')), std::string::npos) << where;
        // Where the unmasked file names the session, the masked one does so masked.
        testing::TempDir plain;
        f.write(sessions, plain / "export", merged, WriteOptions{.include_screenshots = true});
        if (everything_under(plain.path()).find(key('i')) != std::string::npos) {
          EXPECT_NE(all.find("s-[REDACTED:github-token]"), std::string::npos) << where;
        }
        if (f.saves_images) {
          EXPECT_NE(names_under(tmp.path()).find("s-_REDACTED_github-token_"), std::string::npos)
              << where << "\n"
              << names_under(tmp.path());
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::writers
