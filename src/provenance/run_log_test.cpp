#include "provenance/run_log.h"

#include <gtest/gtest.h>

#include <ctime>

#include "model/text.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace quorvel::provenance {
namespace {

using quorvel::testing::matches_golden;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using std::chrono::system_clock;

// A clock that starts at 2025-01-31 14:05:09 UTC and moves on by `step`
// at every reading.
class FakeClock {
 public:
  explicit FakeClock(std::chrono::milliseconds step) : step_(step) {}
  RunLog::Clock fn() {
    return [this] {
      auto t = now_;
      now_ += step_;
      return t;
    };
  }

 private:
  system_clock::time_point now_ = system_clock::from_time_t(1738332309);
  std::chrono::milliseconds step_;
};

class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() : tz("TZ", "UTC") { tzset(); }
  ~RunLogTest() override { tzset(); }
  ScopedEnv tz;
};

Session session(std::string source, std::string id, size_t turns) {
  Session s;
  s.source = std::move(source);
  s.editor = "vscode";
  s.session_id = std::move(id);
  s.turns.resize(turns, Turn{"user", "x", std::nullopt, std::nullopt, {}});
  return s;
}

TEST_F(RunLogTest, WholeRun) {
  FakeClock clock(std::chrono::milliseconds(420));
  RunLog log(clock.fn());
  log.header("0.1.9", Environment{"box", "ann", "Linux 6.8.0 (x86_64)", "C++20 (GCC 12.2.0)", "/usr/bin/quorvel"});
  log.options(false, {"json (full structured)", "csv (spreadsheet)"}, true, false, "out", "quorvel_x",
              "quorvel_{source}", "%Y-%m-%d_%H-%M");
  Session read = session("claude-code-cli", "k1", 12345);
  read.origin = "/home/ann/.claude/projects/-srv-app/k1.jsonl";
  Session row = session("cursor", "c2", 3);
  row.origin = "/home/ann/.config/Cursor/User/globalStorage/state.vscdb (composerData:c2)";
  log.parsed_sessions({session("Cursor", "c1", 2), read, session("", "e1", 1), row});
  log.reading({"codex-cli: 1 file gave no session", "    no session: /home/ann/.codex/sessions/r.jsonl"});
  log.event("ok", "CLI export \u2014 scan + selection completed before write");
  log.event("err", "markdown (human-readable) failed: disk full");
  log.written_files({}, "out");
  log.footer();

  EXPECT_TRUE(matches_golden(log.text(), "run_log/whole_run.log"));
}

TEST_F(RunLogTest, EmptyRunAndShortDuration) {
  FakeClock clock(std::chrono::milliseconds(420));
  RunLog log(clock.fn());
  log.options(true, {}, false, false, "o", "b", "p", "t");
  log.parsed_sessions({});
  log.footer();
  std::string text = log.text();
  EXPECT_NE(text.find("  shape         : merged corpus\n  formats       : (none)\n"), std::string::npos);
  EXPECT_NE(text.find("──────\n  (none)\n"), std::string::npos);
  EXPECT_NE(text.find("── Summary ───────────────────────────────────────\n  duration      : 0.42s\n"),
            std::string::npos);
}

TEST_F(RunLogTest, InterruptedRunSaysWhatBecameOfEachFormat) {
  RunLog log;
  log.interrupted("SIGTERM", {"csv (spreadsheet)", "txt (plain concat)"}, {"html (browsable archive)"}, {});
  std::string text = log.text();
  EXPECT_NE(text.find("── Interrupted ─"), std::string::npos);
  EXPECT_NE(text.find("  signal        : SIGTERM\n"
                      "  complete      : csv (spreadsheet), txt (plain concat)\n"
                      "  taken back    : html (browsable archive)\n"
                      "  not started   : (none)\n"),
            std::string::npos)
      << text;
}

TEST_F(RunLogTest, SectionRuleLength) {
  RunLog log;
  log.section("Summary");
  log.section(std::string(46, 'x'));
  log.section(std::string(50, 'y'));
  log.section("\u00fcber");  // counted in characters, not bytes
  const auto& l = log.lines();
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(
      l[1], "── Summary " + [] {
        std::string s;
        for (int i = 0; i < 39; ++i) s += "─";
        return s;
      }());
  EXPECT_EQ(l[3], "── " + std::string(46, 'x') + " ");
  EXPECT_EQ(l[5], "── " + std::string(50, 'y') + " ");
  EXPECT_EQ(l[7].size(), std::string("── über ").size() + size_t{42} * 3);
}

TEST_F(RunLogTest, FileSizesAndWrite) {
  TempDir tmp;
  write_file(tmp / "empty.json", "");
  write_file(tmp / "big.jsonl", std::string(1234567, 'x'));
  RunLog log;
  log.written_files({tmp / "big.jsonl", tmp / "empty.json", tmp / "big.jsonl", tmp / "gone.csv"}, tmp.path());
  std::string text = log.text();
  const std::string dir = tmp.path().string();
  EXPECT_NE(text.find("  · " + dir + "/big.jsonl  (1,234,567 B)\n  · " + dir + "/empty.json  (0 B)\n  · " + dir +
                      "/big.jsonl  (1,234,567 B)\n  · " + dir + "/gone.csv  (?)\n\n  Output directory: " + dir + "\n"),
            std::string::npos)
      << text;

  auto path = log.write(tmp / "new" / "sub", "rel1.2_x");
  EXPECT_EQ(path, tmp / "new" / "sub" / "rel1.2_x.log");
  EXPECT_EQ(quorvel::testing::read_file(path), text);

  {
    quorvel::testing::ScopedOs os(platform::Os::Windows);
    log.write(tmp / "new" / "sub", "rel1.2_x");  // replaces the file
  }
  EXPECT_EQ(quorvel::testing::read_file(path).find("\r\n"), text.find('\n'));

  write_file(tmp / "blocker", "x");
  EXPECT_THROW(log.write(tmp / "blocker" / "d", "b"), std::exception);

  // A log of a large export is written in pieces; the pieces join up.
  RunLog many;
  std::vector<std::filesystem::path> files(30000, tmp / "sessions" / (std::string(40, 'n') + "\r\x1b.md"));
  many.written_files(files, tmp.path());
  const auto big = many.write(tmp.path(), "many");
  const std::string whole = quorvel::testing::read_file(big);
  EXPECT_GT(whole.size(), size_t{2} << 20);
  EXPECT_EQ(whole, visible_controls(many.text()));
}

TEST_F(RunLogTest, WrittenWithControlsShownAndNeverThroughALink) {
  TempDir tmp;
  write_file(tmp / "victim", "keep me");
  std::filesystem::create_symlink(tmp / "victim", tmp / "x.log");
  RunLog log;
  log.parsed_sessions({session("claude-code-cli", "\x1b]0;pwned\x07id\x1b[2J", 1)});
  auto path = log.write(tmp.path(), "x");
  EXPECT_EQ(quorvel::testing::read_file(tmp / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  std::string text = quorvel::testing::read_file(path);
  EXPECT_NE(text.find("· ␛]0;pwned␇id␛[2J  ["), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(RunLogTest, CurrentEnvironment) {
  Environment env = Environment::current();
  EXPECT_FALSE(env.host.empty());
  EXPECT_FALSE(env.user.empty());
  EXPECT_EQ(env.platform.rfind("Linux ", 0), 0u);
  EXPECT_EQ(env.runtime.rfind("C++20 (", 0), 0u);
  EXPECT_EQ(env.executable.rfind("/", 0), 0u);
  RunLog log;
  log.header("0.1.9");
  EXPECT_EQ(log.lines()[9], "  runtime    : " + env.runtime);
}

}  // namespace
}  // namespace quorvel::provenance
