#include "cli/cli.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>

namespace quorvel::cli {
namespace {

struct Parsed {
  bool ok;
  Command cmd;
};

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
  auto imp = parse({"import", "~/x [1].json"});
  ASSERT_TRUE(imp.ok);
  EXPECT_EQ(imp.cmd.file, "~/x [1].json");
}

TEST(Parser, RefusesWhatDoesNotFit) {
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
    copy_to_clipboard("hé", c.os, [&](const std::vector<std::string>& argv, std::string_view input) {
      tried.push_back(argv[0]);
      inputs.emplace_back(input);
      platform::ProcessResult r;
      bool fails = std::find(c.failing.begin(), c.failing.end(), argv[0]) != c.failing.end();
      r.started = !fails || argv[0] == "wl-copy";  // one missing, the others exiting 1
      r.status = fails ? 1 : 0;
      return r;
    });
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(inputs.front(), c.os == platform::Os::Windows ? utf16le_with_bom("hé") : "hé");
  }
  std::vector<std::string> xclip_args;
  copy_to_clipboard("x", platform::Os::Linux, [&](const std::vector<std::string>& argv, std::string_view) {
    if (xclip_args.empty()) xclip_args = argv;
    return platform::ProcessResult{true, 0, {}};
  });
  EXPECT_EQ(xclip_args, (std::vector<std::string>{"xclip", "-selection", "clipboard"}));
}

TEST(Clipboard, ARunnerThatThrowsIsNotReported) {
  EXPECT_NO_THROW(copy_to_clipboard("x", platform::Os::Linux,
                                    [](const std::vector<std::string>&, std::string_view) -> platform::ProcessResult {
                                      throw std::runtime_error("boom");
                                    }));
}

}  // namespace
}  // namespace quorvel::cli
