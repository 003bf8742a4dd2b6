#include "cli/cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/export_flow.h"
#include "cli/import.h"
#include "model/text.h"
#include "prompts/prompts.h"
#include "term/console.h"
#include "term/questions.h"
#include "term/theme.h"
#include "term/ui.h"
#include "term/widgets.h"
#include "version.h"

namespace quorvel::cli {

namespace {

struct ClipboardTool {
  platform::Os os;  // Linux stands for every other system
  std::vector<std::string> argv;
  bool utf16;
};

const std::vector<ClipboardTool>& clipboard_tools() {
  static const std::vector<ClipboardTool> tools = {
      {platform::Os::MacOS, {"pbcopy"}, false},
      {platform::Os::Windows, {"clip"}, true},
      {platform::Os::Linux, {"xclip", "-selection", "clipboard"}, false},
      {platform::Os::Linux, {"wl-copy"}, false},
      {platform::Os::Linux, {"xsel", "-b"}, false},
  };
  return tools;
}

// The usage line of the command that the refused command line was for.
std::string usage_of(const CLI::App& app) {
  for (const auto* sub : app.get_subcommands()) {
    std::string name = sub->get_name();
    if (name == "import") return "usage: quorvel import [-h] [file]";
    if (name == "prompt") return "usage: quorvel prompt [-h] [--batch] [--copy] [service]";
    return "usage: quorvel " + name + " [-h]";
  }
  return "usage: quorvel [-h] {export,import,prompt,version} ...";
}

}  // namespace

std::unique_ptr<CLI::App> build_parser(Command& into) {
  auto app = std::make_unique<CLI::App>("Fuse scattered AI chat history into one corpus.", "quorvel");
  app->require_subcommand(0, 1);
  app->add_subcommand("export", "interactive export of local AI chat history (default)");
  auto* import = app->add_subcommand("import", "ingest a JSON file from the export prompt library");
  import->add_option("file", into.file,
                     fmt::format("path to exported JSON (a regular file of at most {} MiB)", kMaxImportBytes >> 20));
  auto* prompt = app->add_subcommand("prompt", "print a curated export prompt for a cloud AI service");
  prompt->add_option("service", into.service, "service key (chatgpt, claude, gemini, grok, perplexity, ...)");
  // No "--copy=false" and the like: a switch is either given or not.
  prompt->add_flag("--batch", into.batch, "use the 'all conversations' variant")->disable_flag_override();
  prompt->add_flag("--copy", into.copy, "copy to clipboard without prompting")->disable_flag_override();
  app->add_subcommand("version", "show version");
  for (auto* sub : app->get_subcommands({})) {
    sub->callback([&into, sub] { into.command = sub->get_name(); });
  }
  return app;
}

int run_cli(int argc, const char* const* argv) {
  Command cmd;
  auto app = build_parser(cmd);
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app->exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    std::cerr << usage_of(*app) << "\n"
              << "quorvel: error: " << e.what() << "\n";
    return 2;
  }

  if (cmd.command == "version") {
    term::console().print(term::styled(fmt::format("bold {}", term::kAccent), "quorvel") +
                          fmt::format(" v{}", kVersion));
  } else if (cmd.command == "prompt") {
    cmd_prompt(cmd.service, cmd.batch, cmd.copy);
  } else if (cmd.command == "import") {
    cmd_import(cmd.file);
  } else {
    run_export();
  }
  return 0;
}

void cmd_prompt(std::optional<std::string> service, bool batch, bool copy) {
  using term::console;
  term::render_banner();
  term::section("Export prompt library", "✉");

  if (!service || service->empty()) {
    term::Table table;
    table.header_style = term::kHeader;
    table.border_style = term::kRule;
    table.columns = {{"Key", fmt::format("bold {}", term::kAccent)}, {"Service", std::string(term::kSecondary)}};
    std::vector<std::string> choices;
    for (const auto& [key, display] : prompts::list_services()) {
      table.add_row({std::string(key), std::string(display)});
      choices.emplace_back(key);
    }
    choices.emplace_back("batch (all conversations)");
    term::print(table);
    console().print();
    auto answer = term::select("Which service do you want an export prompt for?", choices);
    if (!answer) return;
    if (answer->starts_with("batch")) {
      batch = true;
      service = "generic";
    } else {
      service = *answer;
    }
  }

  auto text = prompts::get_prompt(*service, batch);
  if (!text) {
    console().print(term::styled(term::kError, "Unknown service:") + " " + term::escape(*service));
    return;
  }

  term::Panel panel;
  panel.title = "[bold]Export prompt · " + term::escape(*service) + (batch ? " (batch)" : "") + "[/bold]";
  panel.border_style = term::kAccent;
  panel.padding = {1, 2, 1, 2};
  panel.text(*text, term::kBody);
  term::print(panel);

  if (copy) {
    copy_to_clipboard(*text);
    console().print(term::styled(term::kSuccess, "✓ copied to clipboard"));
  } else {
    try {
      if (term::confirm("Copy this prompt to clipboard?", true).value_or(false)) {
        copy_to_clipboard(*text);
        console().print(term::styled(term::kSuccess, "✓ copied"));
      }
    } catch (...) {
      // Copying is a convenience: the prompt is on screen either way.
    }
  }

  console().print();
  console().print("[dim]Paste into the target chat. When it responds with JSON, save it and run:[/dim]");
  console().print("  " + term::styled(fmt::format("bold {}", term::kAccent), "quorvel import <file.json>"));
}

std::string utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  auto put = [&](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>((unit >> 8) & 0xff);
  };
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8(utf8, i);
    i += c.len;
    std::uint32_t u = c.valid() ? static_cast<std::uint32_t>(c.cp) : 0xFFFD;
    if (u >= 0x10000) {
      u -= 0x10000;
      put(0xD800 + (u >> 10));
      put(0xDC00 + (u & 0x3FF));
    } else {
      put(u);
    }
  }
  return out;
}

void copy_to_clipboard(std::string_view text, platform::Os os, const ClipboardRunner& run) {
  ClipboardRunner runner = run ? run : [](const std::vector<std::string>& argv, std::string_view input) {
    return platform::run_process(argv, input, platform::Stream::Inherit, platform::Stream::Inherit);
  };
  platform::Os family = (os == platform::Os::MacOS || os == platform::Os::Windows) ? os : platform::Os::Linux;
  try {
    for (const auto& tool : clipboard_tools()) {
      if (tool.os != family) continue;
      auto result = runner(tool.argv, tool.utf16 ? utf16le_with_bom(text) : std::string(text));
      if (result.started && result.status == 0) return;
    }
  } catch (...) {
    // The clipboard is best effort; the caller goes on as if it worked.
  }
}

}  // namespace quorvel::cli
