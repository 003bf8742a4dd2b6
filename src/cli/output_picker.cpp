#include "cli/output_picker.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "platform/os.h"
#include "provenance/handoff.h"
#include "provenance/naming.h"
#include "provenance/run_log.h"
#include "redact/secrets.h"
#include "term/console.h"
#include "term/questions.h"
#include "term/theme.h"
#include "term/ui.h"
#include "version.h"
#include "writers/common.h"
#include "writers/formats.h"

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparate = "Keep separate — one record per session";
constexpr std::string_view kMerge = "Merge everything into one — single conversation corpus";

constexpr std::string_view kShapeQuestion = "Output shape:";
constexpr std::string_view kFormatsQuestion = "Output formats:";
constexpr std::string_view kScreenshotsQuestion =
    "Include screenshots / image attachments (saved to screenshots/ folder)?";
constexpr std::string_view kDirQuestion = "Output directory:";
constexpr std::string_view kPatternQuestion = "Filename pattern (tokens: {source} {date} {time}):";

void ok_line(term::Console& out, const fs::path& path) {
  out.print("  " + term::styled(term::kSuccess, "✓") + " " + term::escape(path.string()));
}

std::string likely_secrets(std::size_t n) { return fmt::format("{} likely secret{}", n, n == 1 ? "" : "s"); }

// The done panel's lines about secrets; none when there were none.
std::vector<term::PanelNote> secret_notes(const redact::SessionSecrets& secrets, const std::vector<std::string>& masked,
                                          const std::vector<std::string>& unmasked) {
  std::vector<term::PanelNote> notes;
  if (secrets.total() == 0) return notes;
  if (!masked.empty()) {
    std::vector<std::string> per_rule;
    for (const auto& c : secrets.counts()) per_rule.push_back(fmt::format("{} {}", c.rule, c.count));
    notes.push_back({fmt::format("{} masked in {}: {}", likely_secrets(secrets.total()), fmt::join(masked, ", "),
                                 fmt::join(per_rule, ", "))});
  }
  if (!unmasked.empty()) {
    notes.push_back({fmt::format("{} still hold{} {}; --redact all masks them", fmt::join(unmasked, ", "),
                                 unmasked.size() == 1 ? "s" : "", likely_secrets(secrets.total())),
                     true});
  }
  return notes;
}

// Creates the directory with its parents; the reason when that fails or
// something other than a directory stands there.
std::optional<std::string> make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory).message();
  return std::nullopt;
}

}  // namespace

OutputRun select_output_and_write(const std::vector<Session>& sessions, const OutputOptions& options,
                                  term::QuestionIo io, writers::ImageLocator locate_image) {
  if (!io.out) io.out = &term::console();
  if (!io.err) io.err = &term::error_console();
  term::Console& out = *io.out;
  term::Console& err = *io.err;
  OutputRun run;
  if (sessions.empty()) {
    out.print(term::styled(term::kWarning, "No sessions to write."));
    return run;
  }
  auto failed = [&](std::string_view markup) {
    err.print(markup);
    run.status = Status::Failed;
  };

  term::section("Output options", "⚙", out);

  // A question answered by the options, or under `yes` by its default, is
  // shown with its answer instead of being asked.
  const bool ask = !options.yes;

  bool merged = false;
  if (options.merged || !ask) {
    merged = options.merged.value_or(false);
    term::answered(kShapeQuestion, merged ? kMerge : kSeparate, out);
  } else {
    auto shape = term::select(kShapeQuestion, {std::string(kSeparate), std::string(kMerge)}, io);
    merged = shape && *shape == kMerge;
  }

  // Chosen formats in table order, whatever order the answer came in.
  std::vector<const writers::Format*> chosen;
  if (options.formats || !ask) {
    for (const writers::Format& f : writers::formats()) {
      const bool named = options.formats && std::find(options.formats->begin(), options.formats->end(), f.key) !=
                                                options.formats->end();
      if (options.formats ? named : f.ticked) chosen.push_back(&f);
    }
    std::vector<std::string_view> shown;
    for (const writers::Format* f : chosen) shown.push_back(f->label);
    term::answered(kFormatsQuestion, fmt::format("{}", fmt::join(shown, ", ")), out);
  } else {
    std::vector<term::Choice> choices;
    for (const writers::Format& f : writers::formats())
      choices.push_back({std::string(f.label), std::string(f.label), f.ticked});
    auto ticked = term::checkbox(kFormatsQuestion, choices, term::kCheckboxHint, io);
    if (ticked) {
      for (const writers::Format& f : writers::formats()) {
        if (std::find(ticked->begin(), ticked->end(), f.label) != ticked->end()) chosen.push_back(&f);
      }
    }
  }
  if (chosen.empty()) {
    out.print(term::styled(term::kError, "No formats selected."));
    return run;
  }
  std::vector<std::string> labels;
  for (const writers::Format* f : chosen) labels.emplace_back(f->label);

  bool screenshots = false;
  if (options.screenshots || !ask) {
    screenshots = options.screenshots.value_or(true);
    term::answered(kScreenshotsQuestion, screenshots ? "Yes" : "No", out);
  } else {
    screenshots = term::confirm(kScreenshotsQuestion, true, io).value_or(false);
  }

  std::error_code ec;
  const fs::path default_dir = fs::current_path(ec) / "quorvel-output";
  std::string dir_answer;
  if (options.out_dir || !ask) {
    dir_answer = options.out_dir.value_or(default_dir.string());
    term::answered(kDirQuestion, dir_answer, out);
  } else {
    auto typed = term::text(kDirQuestion, default_dir.string(), io);
    if (!typed || typed->empty()) return run;
    dir_answer = std::move(*typed);
  }
  const fs::path out_dir = platform::expand_user(dir_answer);
  if (auto reason = make_directory(out_dir)) {
    failed(term::styled(term::kError, "Cannot create output directory:") + " " + term::escape(out_dir.string()) +
           " (" + term::escape(*reason) + ")");
    return run;
  }

  std::string pattern;
  if (options.pattern || !ask) {
    pattern = options.pattern.value_or("");
    if (pattern.empty()) pattern = provenance::kDefaultPattern;
    term::answered(kPatternQuestion, pattern, out);
  } else {
    auto typed = term::text(kPatternQuestion, provenance::kDefaultPattern, io);
    pattern = typed && !typed->empty() ? *typed : std::string(provenance::kDefaultPattern);
  }

  const std::string basename = provenance::expand_pattern(pattern, sessions, provenance::kDefaultTimeFormat, merged);
  const fs::path base = out_dir / basename;

  provenance::RunLog log;
  log.header(kVersion);
  log.options(merged, labels, screenshots, false, out_dir, basename, pattern, provenance::kDefaultTimeFormat);
  log.parsed_sessions(sessions);
  log.event("ok", "CLI export — scan + selection completed before write");

  // Secrets are looked for once, in every text the writers copy from the
  // chats; each writer that masks them replaces them as it writes.
  std::optional<redact::SessionSecrets> secrets;
  std::string scanner_failure;
  if (options.redact != redact::Mode::None) {
    try {
      const redact::Scanner scanner;
      secrets.emplace(scanner, sessions);
    } catch (const redact::ScannerError& e) {
      scanner_failure = e.what();
    }
  }

  term::section("Writing files", "✎", out);

  std::vector<fs::path> written;
  std::vector<std::string> masked, unmasked;
  for (const writers::Format* f : chosen) {
    const std::string label(f->label);
    const bool masks =
        options.redact == redact::Mode::All || (options.redact == redact::Mode::Share && f->for_ai_service);
    writers::WriteOptions write_options{.include_screenshots = screenshots, .locate_image = locate_image};
    if (masks) write_options.secrets = secrets ? &*secrets : nullptr;
    try {
      // A file that should be masked is not written unmasked.
      if (masks && !secrets) throw std::runtime_error(scanner_failure);
      for (const fs::path& p : f->write(sessions, base, merged, write_options)) {
        ok_line(out, p);
        log.event("ok", "wrote " + p.filename().string() + " (" + label + ")");
        written.push_back(p);
      }
      (masks ? masked : unmasked).emplace_back(f->key);
    } catch (const std::exception& e) {
      failed("  " + term::styled(term::kError, "✗ " + term::escape(label) + " failed:") + " " + term::escape(e.what()));
      log.event("err", label + " failed: " + e.what());
    }
  }

  std::vector<std::pair<std::string, std::size_t>> per_rule;
  if (secrets) {
    for (const auto& c : secrets->counts()) per_rule.emplace_back(c.rule, c.count);
    run.notes = secret_notes(*secrets, masked, unmasked);
  }
  log.secrets(redact::mode_name(options.redact), masked, per_rule, unmasked);
  log.written_files(written, out_dir);
  log.footer();

  std::optional<std::string> log_name;
  try {
    fs::path log_path = log.write(out_dir, basename);
    ok_line(out, log_path);
    log_name = log_path.filename().string();
    written.push_back(std::move(log_path));
  } catch (const std::exception& e) {
    failed("  " + term::styled(term::kError, "✗ run log:") + " " + term::escape(e.what()));
  }

  long long turns = 0;
  for (const auto& s : sessions) turns += static_cast<long long>(s.turns.size());
  try {
    provenance::ReadmeFacts facts{std::string(kVersion), log_name, static_cast<long long>(sessions.size()), turns};
    fs::path readme = provenance::write_readme(written, out_dir, facts);
    ok_line(out, readme);
    written.push_back(std::move(readme));
  } catch (const std::exception& e) {
    failed("  " + term::styled(term::kError, "✗ README:") + " " + term::escape(e.what()));
  }

  run.result = WriteResult{std::move(written), out_dir};
  return run;
}

}  // namespace quorvel::cli
