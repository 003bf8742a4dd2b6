#include "cli/output_picker.h"

#include <exception>
#include <string>
#include <system_error>

#include "platform/os.h"
#include "provenance/handoff.h"
#include "provenance/naming.h"
#include "provenance/run_log.h"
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

void ok_line(term::Console& out, const fs::path& path) {
  out.print("  " + term::styled(term::kSuccess, "✓") + " " + term::escape(path.string()));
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

std::optional<WriteResult> select_output_and_write(const std::vector<Session>& sessions, term::QuestionIo io) {
  if (!io.out) io.out = &term::console();
  term::Console& out = *io.out;
  if (sessions.empty()) {
    out.print(term::styled(term::kWarning, "No sessions to write."));
    return std::nullopt;
  }

  term::section("Output options", "⚙", out);

  auto shape = term::select("Output shape:", {std::string(kSeparate), std::string(kMerge)}, io);
  const bool merged = shape && *shape == kMerge;

  std::vector<term::Choice> choices;
  for (const writers::Format& f : writers::formats())
    choices.push_back({std::string(f.label), std::string(f.label), f.ticked});
  auto ticked = term::checkbox("Output formats:", choices, term::kCheckboxHint, io);
  // Chosen formats in table order, whatever order the answer came in.
  std::vector<const writers::Format*> chosen;
  std::vector<std::string> labels;
  if (ticked) {
    for (const writers::Format& f : writers::formats()) {
      for (const std::string& v : *ticked) {
        if (v == f.label) {
          chosen.push_back(&f);
          labels.emplace_back(f.label);
          break;
        }
      }
    }
  }
  if (chosen.empty()) {
    out.print(term::styled(term::kError, "No formats selected."));
    return std::nullopt;
  }

  const bool screenshots =
      term::confirm("Include screenshots / image attachments (saved to screenshots/ folder)?", true, io)
          .value_or(false);

  std::error_code ec;
  const fs::path default_dir = fs::current_path(ec) / "quorvel-output";
  auto dir_answer = term::text("Output directory:", default_dir.string(), io);
  if (!dir_answer || dir_answer->empty()) return std::nullopt;
  const fs::path out_dir = platform::expand_user(*dir_answer);
  if (auto reason = make_directory(out_dir)) {
    out.print(term::styled(term::kError, "Cannot create output directory:") + " " + term::escape(out_dir.string()) +
              " (" + term::escape(*reason) + ")");
    return std::nullopt;
  }

  auto pattern_answer =
      term::text("Filename pattern (tokens: {source} {date} {time}):", provenance::kDefaultPattern, io);
  const std::string pattern =
      pattern_answer && !pattern_answer->empty() ? *pattern_answer : std::string(provenance::kDefaultPattern);

  const std::string basename = provenance::expand_pattern(pattern, sessions, provenance::kDefaultTimeFormat, merged);
  const fs::path base = out_dir / basename;

  provenance::RunLog log;
  log.header(kVersion);
  log.options(merged, labels, screenshots, false, out_dir, basename, pattern, provenance::kDefaultTimeFormat);
  log.parsed_sessions(sessions);
  log.event("ok", "CLI export — scan + selection completed before write");

  term::section("Writing files", "✎", out);
  const writers::WriteOptions options{.include_screenshots = screenshots};

  std::vector<fs::path> written;
  for (const writers::Format* f : chosen) {
    const std::string label(f->label);
    try {
      for (const fs::path& p : f->write(sessions, base, merged, options)) {
        ok_line(out, p);
        log.event("ok", "wrote " + p.filename().string() + " (" + label + ")");
        written.push_back(p);
      }
    } catch (const std::exception& e) {
      out.print("  " + term::styled(term::kError, "✗ " + term::escape(label) + " failed:") + " " +
                term::escape(e.what()));
      log.event("err", label + " failed: " + e.what());
    }
  }

  log.written_files(written, out_dir);
  log.footer();

  std::optional<std::string> log_name;
  try {
    fs::path log_path = log.write(out_dir, basename);
    ok_line(out, log_path);
    log_name = log_path.filename().string();
    written.push_back(std::move(log_path));
  } catch (const std::exception& e) {
    out.print("  " + term::styled(term::kError, "✗ run log:") + " " + term::escape(e.what()));
  }

  long long turns = 0;
  for (const auto& s : sessions) turns += static_cast<long long>(s.turns.size());
  try {
    provenance::ReadmeFacts facts{std::string(kVersion), log_name, static_cast<long long>(sessions.size()), turns};
    fs::path readme = provenance::write_readme(written, out_dir, facts);
    ok_line(out, readme);
    written.push_back(std::move(readme));
  } catch (const std::exception& e) {
    out.print("  " + term::styled(term::kError, "✗ README:") + " " + term::escape(e.what()));
  }

  return WriteResult{std::move(written), out_dir};
}

}  // namespace quorvel::cli
