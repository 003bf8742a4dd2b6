#include "cli/output_picker.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "model/text.h"
#include "platform/exit_hooks.h"
#include "platform/interrupt.h"
#include "platform/os.h"
#include "platform/staged_file.h"
#include "platform/workers.h"
#include "provenance/handoff.h"
#include "provenance/naming.h"
#include "provenance/run_log.h"
#include "redact/secrets.h"
#include "term/console.h"
#include "term/live.h"
#include "term/questions.h"
#include "term/theme.h"
#include "term/ui.h"
#include "version.h"
#include "writers/common.h"
#include "writers/formats.h"
#include "writers/output_file.h"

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

// How one format's writing ended: its paths, or why it failed; a format
// never started (the run was interrupted first) has neither.
struct FormatOutcome {
  const writers::Format* format;
  writers::Paths paths;
  std::optional<std::string> error;
  bool started = false;
};

// What a writer is stopped with when the run is interrupted: thrown at the
// next session it finishes, so that its format is taken back as a failed one.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// How long the watcher waits for the writers to stop at their next session
// and the run log to be written, before it takes back what they are writing
// itself: one session of a large archive can take seconds.
constexpr auto kSettleWait = std::chrono::seconds(20);

// The meeting point of an interrupted write. The watcher (on its own thread)
// tells the signal; the writers stop at their next session, file or full
// buffer (writers::stop_writing); each format still being written is taken
// back by the thread that wrote it, after its writer returned; the writers
// are joined, then the run log is written; only then does the watcher go on
// to the exit hooks and end the process. So the undo is never raced by a
// writer recreating its files. Should the writers not stop in time, the
// watcher runs the exit hooks (after which no staged file can be made or
// renamed into place) and removes the folders of the formats still running
// itself; a writer may then still make an empty folder before the end.
class WriteStop {
 public:
  int signal() const { return signo_.load(); }

  void check() const {
    if (signal() != 0) throw Interrupted();
  }

  // The folder of its own that a running format would leave half-made.
  void running(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    running_.insert(folder.string());
  }
  void done(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    running_.erase(folder.string());
  }

  // The writing and its run log are over; the watcher may end the process.
  void settle() {
    {
      std::lock_guard lock(mutex_);
      settled_ = true;
    }
    cv_.notify_all();
  }

  // The watcher's side.
  void interrupt(int signo) {
    signo_ = signo;
    writers::stop_writing();
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, kSettleWait, [&] { return settled_; })) return;
    const std::unordered_set<std::string> left = running_;
    lock.unlock();
    platform::run_exit_hooks();
    for (const auto& folder : left) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }

 private:
  std::atomic<int> signo_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  std::unordered_set<std::string> running_;
};

struct SignalName {
  int signo;
  std::string_view name;
};
// The signals that end a run in order.
constexpr SignalName kSignalNames[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// The signal's name as the run log shows it ("SIGTERM").
std::string signal_name(int signo) {
  for (const auto& row : kSignalNames) {
    if (row.signo == signo) return std::string(row.name);
  }
  return fmt::format("signal {}", signo);
}

// Lets the watcher end the process when the picker is done with the files,
// however it leaves.
struct Settled {
  WriteStop& stop;
  ~Settled() { stop.settle(); }
};

// What a format that fails partway has made goes again, so that nothing of
// it is left half-made: the folder of its own (per session, the bundle, the
// archive), which no earlier export used.
class FormatUndo {
 public:
  FormatUndo(const writers::Format& format, const fs::path& base) {
    std::error_code ec;
    if (auto own = writers::own_folder(format, base); own && !fs::exists(fs::symlink_status(*own, ec))) own_ = *own;
  }

  const std::optional<fs::path>& folder() const { return own_; }

  void run() noexcept {
    if (!own_) return;
    std::error_code ec;
    fs::remove_all(*own_, ec);
  }

 private:
  std::optional<fs::path> own_;
};

// The screenshots folder the formats share beside their files: the images
// this run added go again when no format that refers to them was written
// (those that stood there before stay: an earlier export refers to them).
class SharedShotsUndo {
 public:
  explicit SharedShotsUndo(fs::path shots) : shots_(std::move(shots)) {
    std::error_code ec;
    existed_ = fs::is_directory(fs::symlink_status(shots_, ec));
    if (!existed_) return;
    for (fs::directory_iterator it(shots_, ec), end; !ec && it != end; it.increment(ec))
      before_.insert(it->path().filename().string());
  }

  const fs::path& folder() const { return shots_; }

  void run() noexcept {
    try {
      std::error_code ec;
      if (!fs::is_directory(fs::symlink_status(shots_, ec))) return;
      std::vector<fs::path> added;
      for (fs::directory_iterator it(shots_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!before_.contains(it->path().filename().string())) added.push_back(it->path());
      }
      for (const auto& p : added) fs::remove(p, ec);
      // Only an empty folder goes, and only one this run made.
      if (!existed_) fs::remove(shots_, ec);
    } catch (...) {
      // Cleanup never reports.
    }
  }

 private:
  fs::path shots_;
  bool existed_ = false;
  std::unordered_set<std::string> before_;
};

// What one format is written with; throws when the format must not be
// written (a file to be masked when the secrets could not be looked for).
using OptionsFor = std::function<writers::WriteOptions(const writers::Format&)>;

// Writes the chosen formats under a progress display of formats and
// sessions written, bytes and time. The formats are independent once the
// records are collected and each writes its own files, so they are written
// by worker_count() workers at once (QUORVEL_WRITE_JOBS sets another
// number); the files written are the same either way.
// With screenshots, the images are saved once first, for every format that
// keeps them. Each format is one unit: its options, its writer, and its undo
// when it fails; the outcomes come back in the order of `chosen`.
std::vector<FormatOutcome> write_formats(const std::vector<const writers::Format*>& chosen,
                                         const std::vector<Session>& sessions, const fs::path& base, bool merged,
                                         bool screenshots, const writers::ImageLocator& locate_image,
                                         const OptionsFor& options_for, term::Console& out,
                                         std::vector<std::string>& unsaved_images, WriteStop& stop) {
  const std::size_t n = sessions.size();
  const std::size_t total = chosen.size();
  const bool store_images =
      screenshots && std::any_of(chosen.begin(), chosen.end(), [](const auto* f) { return f->saves_images; });
  const std::uint64_t bytes_before = platform::StagedFile::bytes_written();

  // What the display's thread reads: per format, sessions written and
  // whether it is running.
  struct Running {
    std::atomic<std::size_t> sessions{0};
    std::atomic<bool> active{false};
  };
  std::vector<Running> running(total);
  std::atomic<std::size_t> images_done{0};
  std::atomic<bool> saving_images{store_images};
  std::atomic<std::size_t> finished{0};
  std::atomic<std::size_t> last_taken{total};

  term::Progress progress("Writing", (total + (store_images ? 1 : 0)) * n, out);
  progress.show_count(false);
  progress.set_note([&] {
    std::string what;
    std::size_t done = 0;
    if (saving_images) {
      what = "screenshots";
      done = images_done.load();
    }
    for (std::size_t i = 0; i < total; ++i) {
      if (!running[i].active) continue;
      if (!what.empty()) what += " + ";
      what += chosen[i]->key;
      done = std::max(done, running[i].sessions.load());
    }
    // Between two formats, and once all are written, the last one taken.
    if (what.empty() && last_taken < total) {
      what = chosen[last_taken]->key;
      done = running[last_taken].sessions.load();
    }
    return term::escape(fmt::format("{} {}/{} · {}/{} · {}", what, std::min(finished.load() + 1, total), total,
                                    thousands(std::min(done, n)), count_text(n, "session"),
                                    provenance::human_size(platform::StagedFile::bytes_written() - bytes_before)));
  });

  std::vector<FormatOutcome> outcomes;
  for (const writers::Format* f : chosen) outcomes.push_back(FormatOutcome{f, {}, std::nullopt});

  std::optional<SharedShotsUndo> shared_shots;
  std::optional<writers::ImageStore> store;
  std::optional<std::string> store_error;
  if (store_images) shared_shots.emplace(base.parent_path() / writers::kScreenshots);
  auto save_images = [&] {
    try {
      store.emplace(sessions, base.parent_path(), locate_image, [&] {
        images_done.fetch_add(1);
        progress.advance();
        stop.check();
      });
    } catch (const std::exception& e) {
      store_error = e.what();
    }
    progress.advance(n - std::min(images_done.load(), n));
  };

  auto write_one = [&](std::size_t i) {
    const writers::Format& f = *chosen[i];
    FormatOutcome& outcome = outcomes[i];
    running[i].active = true;
    last_taken = i;
    outcome.started = true;
    FormatUndo undo(f, base);
    if (undo.folder()) stop.running(*undo.folder());
    try {
      // Only a format that keeps images looks at the store: the others may
      // run while it is being filled.
      if (f.saves_images && store_error) throw std::runtime_error(*store_error);
      writers::WriteOptions options = options_for(f);
      if (f.saves_images && store) options.images = &*store;
      options.session_written = [&, i] {
        running[i].sessions.fetch_add(1);
        progress.advance();
        stop.check();
      };
      outcome.paths = f.write(sessions, base, merged, options);
    } catch (const std::exception& e) {
      undo.run();
      outcome.paths.clear();
      outcome.error = e.what();
    }
    if (undo.folder()) stop.done(*undo.folder());
    // A format that failed partway still counts as gone through.
    progress.advance(n - std::min(running[i].sessions.load(), n));
    running[i].sessions = n;
    running[i].active = false;
    finished.fetch_add(1);
  };

  // Each worker takes the longest format not yet taken, so that the last to
  // finish is a short one. While the images are being saved (by the first
  // worker, before any format), the others take the formats that keep no
  // images, and wait when only those that do are left.
  std::vector<std::size_t> order(total);
  for (std::size_t i = 0; i < total; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return chosen[a]->cost > chosen[b]->cost; });
  std::mutex pick_mutex;
  std::condition_variable images_saved;
  std::vector<bool> taken(total, false);
  std::size_t untaken = total;
  auto take = [&]() -> std::optional<std::size_t> {
    std::unique_lock lock(pick_mutex);
    for (;;) {
      // An interrupted run starts no other format.
      if (untaken == 0 || stop.signal() != 0) return std::nullopt;
      for (std::size_t k : order) {
        if (taken[k] || (saving_images && chosen[k]->saves_images)) continue;
        taken[k] = true;
        --untaken;
        return k;
      }
      images_saved.wait(lock);
    }
  };
  auto worker = [&] {
    for (auto k = take(); k; k = take()) write_one(*k);
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t j = 1; j < platform::worker_count("QUORVEL_WRITE_JOBS", total); ++j) helpers.emplace_back(worker);
    if (store_images) {
      save_images();
      {
        std::lock_guard lock(pick_mutex);
        saving_images = false;
      }
      images_saved.notify_all();
    }
    worker();
  }
  progress.stop();

  if (shared_shots) {
    const bool kept = std::any_of(outcomes.begin(), outcomes.end(), [&](const FormatOutcome& o) {
      return !o.error && std::find(o.paths.begin(), o.paths.end(), shared_shots->folder()) != o.paths.end();
    });
    if (!kept) shared_shots->run();
  }
  if (store) unsaved_images = store->unsaved();
  return outcomes;
}

// Lines of paths the screen shows after writing, at most: the rest of a
// screen is for the questions' answers and the done panel.
std::size_t path_budget(const term::Console& out) { return static_cast<std::size_t>(std::max(5, out.height() - 16)); }

// The lines of paths the screen has left after writing, shared out among
// the formats still to be shown.
class PathBudget {
 public:
  PathBudget(const term::Console& out, std::size_t formats) : lines_(path_budget(out)), formats_(formats) {}

  // How many of a format's `count` paths to list, leaving a line for "… and
  // N more" when not all of them fit.
  std::size_t take(std::size_t count) {
    // Each format gets an even share of what the screen has left.
    const std::size_t share = std::max<std::size_t>(1, lines_ / std::max<std::size_t>(1, formats_));
    const std::size_t listed = count <= share ? count : std::max<std::size_t>(1, share - 1);
    const std::size_t used = listed + (listed < count ? 1 : 0);
    lines_ -= std::min(lines_, used);
    if (formats_ > 0) --formats_;
    return listed;
  }

 private:
  std::size_t lines_;
  std::size_t formats_;
};

// A written format's line with its count of files and their size, then as
// many of its paths as the screen takes; the run log lists them all.
void print_written(const FormatOutcome& o, PathBudget& budget, term::Console& out) {
  std::vector<const fs::path*> shown;
  std::unordered_set<std::string> seen;
  std::uintmax_t files = 0, bytes = 0;
  for (const auto& p : o.paths) {
    if (!seen.insert(p.string()).second) continue;
    shown.push_back(&p);
    // One look per path: there may be one per session.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ++files;
      bytes += static_cast<std::uintmax_t>(st.st_size);
    }
  }
  out.print(
      "  " + term::styled(term::kSuccess, "✓") + " " + term::escape(std::string(o.format->label)) + " — " +
      term::styled(term::kSecondary, term::escape(count_text(files, "file") + ", " + provenance::human_size(bytes))));
  const std::size_t listed = budget.take(shown.size());
  for (std::size_t i = 0; i < listed; ++i) out.print("      " + term::escape(shown[i]->string()));
  if (listed < shown.size()) {
    out.print("      " + term::styled(term::kMuted, term::escape(fmt::format("… and {} more (listed in the run log)",
                                                                             thousands(shown.size() - listed)))));
  }
}

}  // namespace

OutputRun select_output_and_write(const std::vector<Session>& sessions, const OutputOptions& options,
                                  term::QuestionIo io, writers::ImageLocator locate_image, const ReadReport* reading) {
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
      const bool named = options.formats &&
                         std::find(options.formats->begin(), options.formats->end(), f.key) != options.formats->end();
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
    // Without a folder nothing can be written: the run ends here, and says so.
    if (!typed || typed->empty()) {
      out.print(term::styled(term::kError, "Aborted."));
      return run;
    }
    dir_answer = std::move(*typed);
  }
  const fs::path asked_dir = platform::expand_user(dir_answer);
  if (auto reason = make_directory(asked_dir)) {
    failed(term::styled(term::kError, "Cannot create output directory:") + " " + term::escape(asked_dir.string()) +
           " (" + term::escape(*reason) + ")");
    return run;
  }
  // Resolved once: the writers refuse links on the way, and the README, the
  // run log and the summary must name where the files really are.
  const fs::path out_dir = fs::canonical(asked_dir, ec);
  if (ec) {
    failed(term::styled(term::kError, "Cannot create output directory:") + " " + term::escape(asked_dir.string()) +
           " (" + term::escape(ec.message()) + ")");
    return run;
  }
  // What exports killed outright left here (hidden image folders, staged
  // files) goes before anything is written; a simultaneous export's stays.
  writers::sweep_killed_leftovers(out_dir);

  std::string pattern;
  if (options.pattern || !ask) {
    pattern = options.pattern.value_or("");
    if (pattern.empty()) pattern = provenance::kDefaultPattern;
    term::answered(kPatternQuestion, pattern, out);
  } else {
    auto typed = term::text(kPatternQuestion, provenance::kDefaultPattern, io);
    pattern = typed && !typed->empty() ? *typed : std::string(provenance::kDefaultPattern);
  }

  // A name an earlier export in the folder used is never taken again, and
  // the run log's name holds this one before anything is written, so that
  // an export started at the same moment takes another.
  const std::string derived = provenance::expand_pattern(pattern, sessions, provenance::kDefaultTimeFormat, merged);
  platform::Reservation held_name;
  std::string basename;
  try {
    basename = provenance::reserve_basename(out_dir, derived, held_name);
  } catch (const std::exception& e) {
    failed(term::styled(term::kError, "Cannot write into the output directory:") + " " + term::escape(e.what()));
    return run;
  }
  const fs::path base = out_dir / basename;

  provenance::RunLog log;
  log.header(kVersion);
  log.options(merged, labels, screenshots, false, out_dir, basename, pattern, provenance::kDefaultTimeFormat);
  log.parsed_sessions(sessions);
  if (reading) log.reading(reading->details());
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
  if (basename != derived) {
    out.print(term::styled(term::kWarning, "An earlier export in this folder is named " + term::escape(derived) +
                                               "; this one is " + term::escape(basename) + "."));
  }
  auto masks = [&](const writers::Format& f) {
    return options.redact == redact::Mode::All || (options.redact == redact::Mode::Share && f.for_ai_service);
  };
  auto options_for = [&](const writers::Format& f) {
    writers::WriteOptions write_options{.include_screenshots = screenshots, .locate_image = locate_image};
    write_options.bundle_tokens = options.bundle_tokens;
    if (masks(f)) {
      // A file that should be masked is not written unmasked.
      if (!secrets) throw std::runtime_error(scanner_failure);
      write_options.secrets = &*secrets;
    }
    return write_options;
  };

  // From here on a signal lets the writing settle first (see WriteStop).
  auto stop = std::make_shared<WriteStop>();
  Settled settled{*stop};
  platform::InterruptSettle on_interrupt([stop](int signo) { stop->interrupt(signo); });

  std::vector<std::string> unsaved_images;
  std::vector<FormatOutcome> outcomes =
      write_formats(chosen, sessions, base, merged, screenshots, locate_image, options_for, out, unsaved_images, *stop);
  if (const int signo = stop->signal(); signo != 0) {
    // An interrupted run keeps the formats it finished whole and says in its
    // run log what became of the others; it writes no README, which would
    // describe an export that did not happen.
    std::vector<std::string> complete, taken_back, not_started;
    std::vector<fs::path> kept;
    for (FormatOutcome& o : outcomes) {
      const std::string label(o.format->label);
      if (!o.started) {
        not_started.push_back(label);
      } else if (o.error) {
        taken_back.push_back(label);
      } else {
        complete.push_back(label);
        for (fs::path& p : o.paths) kept.push_back(std::move(p));
      }
    }
    log.event("err", "interrupted by " + signal_name(signo));
    log.interrupted(signal_name(signo), complete, taken_back, not_started);
    log.written_files(kept, out_dir);
    log.footer();
    try {
      log.write(out_dir, basename);
    } catch (const std::exception&) {
      // The process ends with the signal's status either way.
    }
    held_name.release();
    run.status = Status::Failed;
    return run;
  }
  std::vector<fs::path> written;
  std::vector<std::string> masked, unmasked;
  PathBudget budget(out, static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                                                [](const FormatOutcome& o) { return !o.error; })));
  for (FormatOutcome& o : outcomes) {
    const std::string label(o.format->label);
    if (o.error) {
      failed("  " + term::styled(term::kError, "✗ " + term::escape(label) + " failed:") + " " + term::escape(*o.error));
      log.event("err", label + " failed: " + *o.error);
      continue;
    }
    (masks(*o.format) ? masked : unmasked).emplace_back(o.format->key);
    print_written(o, budget, out);
    // Moved, not copied: a format of one file per session lists thousands.
    for (fs::path& p : o.paths) {
      log.event("ok", "wrote " + p.filename().string() + " (" + label + ")");
      written.push_back(std::move(p));
    }
  }

  // Screenshots were asked for, yet some images could not be saved: their
  // files are gone or unreadable, or a drawing held what no page may run.
  // Said apart from images left out by choice.
  if (!unsaved_images.empty()) {
    const std::string what =
        fmt::format("{} could not be saved: missing, unreadable or unsafe", count_text(unsaved_images.size(), "image"));
    out.clear_live();
    err.print(term::styled(term::kWarning, "⚠ " + term::escape(what) + " (the run log names them)."));
    log.event("warn", what);
    for (const std::string& line : unsaved_images) log.detail(line);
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
  held_name.release();

  long long turns = 0;
  for (const auto& s : sessions) turns += static_cast<long long>(s.turns.size());
  try {
    provenance::ReadmeFacts facts{std::string(kVersion), log_name, static_cast<long long>(sessions.size()), turns,
                                  basename};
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
