/*
 * Tests the quorvel command-line parser, its completion lists, run_cli's handling of refused and
 * help command lines, and copying to the clipboard. The parse helper builds a fresh parser bound
 * to a local Command and reports whether CLI11 accepted the arguments, returning the filled
 * Command either way. Parser tests check both accepted and refused command lines, and the
 * completion tests compare word lists against the option tables. The clipboard tests pass a fake
 * runner to copy_to_clipboard, which records the tools tried, their argv and input bytes, and how
 * each failure is reported.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>

namespace quorvel::cli {
namespace {

// ok is false when CLI11 threw a ParseError; cmd then holds whatever the parser filled in before
// the throw.
struct Parsed {
  bool ok;
  Command cmd;
};

// The Command is declared before the parser because build_parser binds to it and it must outlive
// the app. argv starts with the program name as a real argv would, and the c_str pointers stay
// valid because args is not changed during parsing.
Parsed parse(std::vector<std::string> args) {
  Command cmd;
  auto app = build_parser(cmd);
  std::vector<const char*> argv{"quorvel"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
    return {true, cmd};
  } catch (const CLI::ParseError&) {
    return {false, cmd};
  }
}

TEST(Parser, CommandsKeysAndSwitchesInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::optional<std::string> service;
    bool batch, copy;
  };
  // The prompt rows show that --batch and --copy may come before or after the service word, and
  // the empty row shows that no arguments leave command empty.
  const Case cases[] = {
      {{}, "", {}, false, false},
      {{"export"}, "export", {}, false, false},
      {{"version"}, "version", {}, false, false},
      {{"prompt"}, "prompt", {}, false, false},
      {{"prompt", "chatgpt", "--copy"}, "prompt", "chatgpt", false, true},
      {{"prompt", "--copy", "chatgpt"}, "prompt", "chatgpt", false, true},
      {{"prompt", "--batch", "X", "--copy"}, "prompt", "X", true, true},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    ASSERT_TRUE(p.ok) << testing::PrintToString(c.args);
    EXPECT_EQ(p.cmd.command, c.command);
    EXPECT_EQ(p.cmd.service, c.service);
    EXPECT_EQ(p.cmd.batch, c.batch);
    EXPECT_EQ(p.cmd.copy, c.copy);
  }
  // A file name with a tilde, a space and brackets is kept exactly as typed, so the parser expands
  // nothing.
  auto imp = parse({"import", "~/x [1].json"});
  ASSERT_TRUE(imp.ok);
  EXPECT_EQ(imp.cmd.file, "~/x [1].json");
}

TEST(Parser, ExportListAndImportFlags) {
  auto exp = parse({"export", "--yes", "--agent", "claude-code-cli", "--format", "jsonl,md", "--format", "csv", "--out",
                    "/tmp/o", "--since", "2024-05-01", "--no-screenshots", "--source", "Cline", "--project", "app"});
  ASSERT_TRUE(exp.ok);
  EXPECT_EQ(exp.cmd.command, "export");
  const ExportFlags& f = exp.cmd.flags;
  EXPECT_TRUE(f.yes);
  EXPECT_EQ(f.agents, std::vector<std::string>{"claude-code-cli"});
  // Repeated --format values are kept separately and as typed; "jsonl,md" stays one element, so
  // the parser does no comma splitting.
  EXPECT_EQ(f.formats, (std::vector<std::string>{"jsonl,md", "csv"}));
  EXPECT_EQ(f.out, "/tmp/o");
  EXPECT_EQ(f.since, "2024-05-01");
  EXPECT_TRUE(f.no_screenshots);
  EXPECT_EQ(f.sources, std::vector<std::string>{"Cline"});
  EXPECT_EQ(f.project, "app");

  auto list = parse({"list", "--json", "--no-agents", "--until", "2024-06-01"});
  ASSERT_TRUE(list.ok);
  EXPECT_TRUE(list.cmd.json);
  EXPECT_TRUE(list.cmd.flags.no_agents);

  auto imp = parse({"import", "a.json", "-y", "--format", "md", "--shape", "merged"});
  ASSERT_TRUE(imp.ok);
  EXPECT_TRUE(imp.cmd.flags.yes);
  EXPECT_EQ(imp.cmd.flags.shape, "merged");

  EXPECT_TRUE(parse({"-V"}).cmd.show_version);
  EXPECT_EQ(parse({"help", "export"}).cmd.words, std::vector<std::string>{"export"});

  // These are contradictory switch pairs, flags that belong to other commands, and help with two
  // words.
  const std::vector<std::string> refused[] = {
      {"export", "--agent", "x", "--no-agents"},
      {"export", "--screenshots", "--no-screenshots"},
      {"list", "--format", "md"},       // list writes nothing
      {"import", "--source", "cline"},  // import reads its file only
      {"export", "--json"},
      {"help", "a", "b"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parse(args).ok) << testing::PrintToString(args);
}

TEST(Parser, CompletionListsComeFromTheTables) {
  Command cmd;
  auto app = build_parser(cmd);
  // An empty word list asks for the command words.
  auto commands = completion_words(*app, {});
  ASSERT_TRUE(commands);
  // The commands people know keep their places; a new one may come anywhere.
  const std::vector<std::string> known = {"export", "import", "list", "prompt", "version", "help"};
  // Filtering down to the known commands keeps their relative order, so a command added anywhere
  // in the list does not break this check.
  std::vector<std::string> known_in_order;
  for (const std::string& c : *commands) {
    if (std::find(known.begin(), known.end(), c) != known.end()) known_in_order.push_back(c);
  }
  EXPECT_EQ(known_in_order, known);
  EXPECT_EQ(std::find(commands->begin(), commands->end(), "__complete"), commands->end());
  EXPECT_EQ(completion_words(*app, {"formats"}), format_values());
  EXPECT_EQ(completion_words(*app, {"agents"}), agent_values());
  EXPECT_EQ(completion_words(*app, {"shapes"}), (std::vector<std::string>{"separate", "merged"}));
  auto flags = completion_words(*app, {"flags", "export"});
  ASSERT_TRUE(flags);
  for (std::string flag : {"--source", "--agent", "--no-agents", "--format", "--shape", "--screenshots",
                           "--no-screenshots", "--out", "--name", "--yes", "-y", "--since", "--until", "--project"}) {
    EXPECT_NE(std::find(flags->begin(), flags->end(), flag), flags->end()) << flag;
  }
  // An unknown request yields no value at all rather than an empty list, and __complete has no
  // flags to offer.
  EXPECT_FALSE(completion_words(*app, {"flags", "__complete"}));
  EXPECT_FALSE(completion_words(*app, {"nosuch"}));
}

// Every command offered is refused with its own usage line, and has a help
// of its own.
TEST(Commands, EachOfferedCommandHasItsUsageLineAndHelp) {
  Command cmd;
  auto app = build_parser(cmd);
  const auto commands = completion_words(*app, {});
  ASSERT_TRUE(commands);
  for (const std::string& name : *commands) {
    SCOPED_TRACE(name);
    // The unknown flag forces a parse error, so run_cli returns 2 and standard error starts with
    // that command's own usage line followed by a "quorvel: error: " line.
    const char* refused[] = {"quorvel", name.c_str(), "--no-such-flag"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_cli(3, refused), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("usage: quorvel " + name + " ")) << err;
    EXPECT_NE(err.find("\nquorvel: error: "), std::string::npos) << err;

    // help NAME exits 0 and prints a capitalised "Usage:" heading on standard output, unlike the
    // lowercase usage line of a refusal.
    const char* help[] = {"quorvel", "help", name.c_str()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_cli(3, help), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: quorvel " + name), std::string::npos);
  }
}

TEST(Parser, RefusesWhatDoesNotFit) {
  // Refused here are a misspelt command, extra positionals, two command words, a flag of another
  // command, a switch with no command, and switches given explicit values.
  const std::vector<std::string> refused[] = {
      {"exprot"},
      {"prompt", "a", "b"},
      {"version", "x"},
      {"export", "import"},
      {"import", "--batch"},
      {"--copy"},
      {"prompt", "chatgpt", "--copy=false"},
      {"prompt", "--batch=0"},
  };
  for (const auto& args : refused) EXPECT_FALSE(parse(args).ok) << testing::PrintToString(args);
}

TEST(Clipboard, WindowsBytesAreUtf16WithByteOrderMark) {
  // The expected bytes are the mark, two bytes each for the letter and the dash, and four, a
  // surrogate pair, for the emoji: 2+2+2+4 = 10. The length is passed explicitly because the
  // literal contains NUL bytes.
  EXPECT_EQ(utf16le_with_bom("A—😀"), std::string("\xFF\xFE"
                                                 "A\0\x14\x20\x3D\xD8\x00\xDE",
                                                 10));
}

TEST(Clipboard, ToolsPerSystemFirstSuccessWins) {
  struct Case {
    platform::Os os;
    std::vector<std::string> failing;  // tools that fail
    std::vector<std::string> tried;
  };
  // Each row gives the tools made to fail and the order in which tools are expected to be tried;
  // on Linux the order is xclip, wl-copy, xsel, stopping at the first success.
  const Case cases[] = {
      {platform::Os::MacOS, {}, {"pbcopy"}},
      {platform::Os::Windows, {"clip"}, {"clip"}},
      {platform::Os::Linux, {}, {"xclip"}},
      {platform::Os::Linux, {"xclip"}, {"xclip", "wl-copy"}},
      {platform::Os::Linux, {"xclip", "wl-copy", "xsel"}, {"xclip", "wl-copy", "xsel"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    std::vector<std::string> inputs;
    auto result = copy_to_clipboard("hé", c.os, [&](const std::vector<std::string>& argv, std::string_view input) {
      tried.push_back(argv[0]);
      inputs.emplace_back(input);
      platform::ProcessResult r;
      bool fails = std::find(c.failing.begin(), c.failing.end(), argv[0]) != c.failing.end();
      r.started = !fails || argv[0] == "wl-copy";  // one missing, the others exiting 1
      r.status = fails ? 1 : 0;
      return r;
    });
    EXPECT_EQ(tried, c.tried);
    // Windows must receive UTF-16LE bytes with the mark, while the other systems get the UTF-8
    // text unchanged.
    EXPECT_EQ(inputs.front(), c.os == platform::Os::Windows ? utf16le_with_bom("hé") : "hé");
    // copied is true exactly when fewer tools failed than were tried, that is, when the last tool
    // tried succeeded.
    EXPECT_EQ(result.copied, c.failing.size() < c.tried.size());
  }
  // When none worked, each tool is named with why.
  auto none = copy_to_clipboard("x", platform::Os::Linux, [](const std::vector<std::string>& argv, std::string_view) {
    // xclip does not start and is reported "not found"; wl-copy starts and exits 1; xsel starts
    // with status -1 and is reported as not exiting normally.
    return platform::ProcessResult{argv[0] != "xclip", argv[0] == "wl-copy" ? 1 : -1, {}};
  });
  EXPECT_FALSE(none.copied);
  EXPECT_EQ(none.tried,
            (std::vector<std::string>{"xclip (not found)", "wl-copy (exit status 1)", "xsel (did not exit normally)"}));
  // Only the first call, which is xclip's, is kept, to check that it targets the clipboard
  // selection.
  std::vector<std::string> xclip_args;
  copy_to_clipboard("x", platform::Os::Linux, [&](const std::vector<std::string>& argv, std::string_view) {
    if (xclip_args.empty()) xclip_args = argv;
    return platform::ProcessResult{true, 0, {}};
  });
  EXPECT_EQ(xclip_args, (std::vector<std::string>{"xclip", "-selection", "clipboard"}));
}

TEST(Clipboard, ARunnerThatThrowsCountsAsAToolThatFailed) {
  ClipboardResult r;
  // The runner's exception is caught inside copy_to_clipboard and its message is recorded in
  // parentheses; on macOS only pbcopy is tried, so exactly one entry results.
  EXPECT_NO_THROW(
      r = copy_to_clipboard("x", platform::Os::MacOS,
                            [](const std::vector<std::string>&, std::string_view) -> platform::ProcessResult {
                              throw std::runtime_error("boom");
                            }));
  EXPECT_FALSE(r.copied);
  EXPECT_EQ(r.tried, std::vector<std::string>{"pbcopy (boom)"});
}

}  // namespace
}  // namespace quorvel::cli
