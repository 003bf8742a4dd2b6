/*
 * Runs spinner and progress lines that a background thread redraws in place through
 * Console::draw_live. Each LiveDisplay adds itself to a process-wide registry when constructed and
 * removes itself when destroyed, so stop_live_displays can end every one of them. start() spawns
 * the redraw thread only on a terminal, and loop() asks the derived frame() for a line under
 * state_mutex_ at each interval. stop() halts and joins the thread, then either prints a final
 * frame or clears the live line, and shows the cursor again. The setters of Status and Progress
 * take state_mutex_, so a frame never sees a half-changed state.
 */
#include "term/live.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "model/text.h"
#include "term/theme.h"

namespace quorvel::term {

namespace {

constexpr std::array<std::string_view, 10> kDots = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// The bar's widest size. frame() shrinks it down to a quarter, 10 columns.
constexpr int kBarWidth = 40;

struct Registry {
  std::mutex mutex;
  std::vector<LiveDisplay*> live;
};

Registry& registry() {
  static Registry* r = new Registry;  // used from the interrupt thread during shutdown
  return *r;
}

Style style_of(std::string_view words) { return parse_style(words).value_or(Style{}); }

// The tick keeps growing and is taken modulo the frame count: tick 13 gives "/" in ASCII and dots
// frame 3.
std::string_view spinner_frame(std::size_t tick, Glyphs glyphs) {
  if (glyphs == Glyphs::Ascii) return kAsciiSpinner[tick % std::size(kAsciiSpinner)];
  return kDots[tick % kDots.size()];
}

// A live line is one terminal row, so only the first markup line is kept. Empty markup gives an
// empty Line.
Line first_line(std::string_view markup, const Style& base = {}) {
  auto lines = parse_markup(markup, base);
  return lines.empty() ? Line{} : lines.front();
}

}  // namespace

// Hours do not wrap: 3725 seconds gives "1:02:05".
std::string format_elapsed(std::chrono::seconds elapsed) {
  auto s = elapsed.count();
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

LiveDisplay::LiveDisplay(Console& out, std::chrono::milliseconds interval, bool keep)
    : out_(out), interval_(interval), keep_(keep) {
  std::lock_guard lock(registry().mutex);
  registry().live.push_back(this);
}

LiveDisplay::~LiveDisplay() {
  std::lock_guard lock(registry().mutex);
  auto& v = registry().live;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void LiveDisplay::start() {
  // Off a terminal there is no thread and the cursor stays shown. stop() still prints the final
  // frame of a display that keeps it.
  if (!out_.is_terminal()) return;
  out_.control("\x1b[?25l");
  thread_ = std::thread([this] { loop(); });
}

void LiveDisplay::loop() {
  // wait_for releases wake_mutex_ while waiting. stop() sets halt_ under the same mutex, so the
  // wakeup cannot be missed.
  std::unique_lock lock(wake_mutex_);
  while (!halt_) {
    Line l;
    {
      std::lock_guard state(state_mutex_);
      l = frame(tick_++, false);
    }
    out_.draw_live(l);
    // The predicate makes the wait end as soon as stop() sets halt_, rather than after a full
    // interval.
    wake_.wait_for(lock, interval_, [this] { return halt_; });
  }
}

void LiveDisplay::stop() {
  // A second call, for example the destructor after the interrupt path, returns here at once.
  std::lock_guard once(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(wake_mutex_);
    halt_ = true;
  }
  wake_.notify_all();
  // Joining from the redraw thread itself would throw, so in that case the thread is not joined.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (keep_) {
    Line l;
    {
      std::lock_guard state(state_mutex_);
      l = frame(tick_, true);
    }
    out_.print_lines({l});
  } else {
    out_.clear_live();
  }
  out_.control("\x1b[?25h");
}

// Swallows anything the lock or a stop() throws, as the interrupt path must go on.
void stop_live_displays() noexcept {
  try {
    std::lock_guard lock(registry().mutex);
    for (auto* d : registry().live) d->stop();
  } catch (...) {
  }
}

Status::Status(std::string markup, Console& out)
    : LiveDisplay(out, std::chrono::milliseconds(80), false), markup_(std::move(markup)) {
  // Called last, because the thread calls frame() at once and frame() reads markup_.
  start();
}

// The thread must be stopped before markup_ is destroyed.
Status::~Status() { stop(); }

void Status::update(std::string markup) {
  std::lock_guard lock(state_mutex_);
  markup_ = std::move(markup);
}

Line Status::frame(std::size_t tick, bool) {
  Line l{{std::string(spinner_frame(tick, out_.glyphs())), style_of(kSuccess)}, {" ", {}}};
  auto text = first_line(markup_);
  l.insert(l.end(), text.begin(), text.end());
  return l;
}

Progress::Progress(std::string description, std::size_t total, Console& out, Clock clock)
    : LiveDisplay(out, std::chrono::milliseconds(100), true),
      description_(std::move(description)),
      total_(total),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(clock_()) {
  start();
}

Progress::~Progress() { stop(); }

void Progress::set_description(std::string markup) {
  std::lock_guard lock(state_mutex_);
  description_ = std::move(markup);
}

void Progress::set_note(std::function<std::string()> note) {
  std::lock_guard lock(state_mutex_);
  note_ = std::move(note);
}

void Progress::show_count(bool shown) {
  std::lock_guard lock(state_mutex_);
  count_shown_ = shown;
}

void Progress::advance(std::size_t steps) {
  std::lock_guard lock(state_mutex_);
  // Clamped to the total: with 3 total and 2 done, advance(5) leaves 3.
  done_ = std::min(total_, done_ + steps);
}

Line Progress::frame(std::size_t tick, bool final) {
  // With 59 usable columns, count " 3/3 " (5) and time (7), fixed is 23 and the note gets 25
  // columns. after is 38 columns, so the bar is clamp(10, 10, 40) = 10. The tail is then 49
  // columns, which leaves the description its minimum of 8, for 59 columns in all.
  bool finished = done_ >= total_;
  // The line must fit the terminal, or it wraps and cannot be redrawn in
  // place: the bar gives way first, down to a quarter of its width, then
  // the note, then the description.
  constexpr int kMinDescription = 8;
  // The same width minus one that draw_live truncates to.
  const int width = out_.width() - 1;
  Line count;
  if (count_shown_) {
    count.push_back({fmt::format(" {}/{} ", thousands(done_), thousands(total_)), style_of(kSuccess)});
  } else {
    count.push_back({" ", {}});
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - started_);
  Line time{{format_elapsed(elapsed), style_of(kWarning)}};
  // Spinner and space, description, space before the bar.
  const int fixed = 2 + kMinDescription + 1 + line_width(count) + line_width(time);
  Line after = count;
  if (note_) {
    auto note = truncate(first_line(note_()), std::max(0, width - fixed - kBarWidth / 4 - 1), out_.glyphs());
    if (!note.empty()) {
      after.insert(after.end(), note.begin(), note.end());
      after.push_back({" ", {}});
    }
  }
  after.insert(after.end(), time.begin(), time.end());
  const int bar_width = std::clamp(width - 2 - kMinDescription - 1 - line_width(after), kBarWidth / 4, kBarWidth);
  Line tail;
  tail.push_back({" ", {}});
  // A total of 0 shows a full bar. With 1 done of 3 and a 10-column bar, 3 columns are filled.
  int filled = total_ == 0 ? bar_width : static_cast<int>(done_ * static_cast<std::size_t>(bar_width) / total_);
  std::string done_bar, rest_bar;
  // With colour, the rest is a heavy rule told apart by its style. Without colour, it is a light
  // rule ("-" in ASCII), so it differs by shape.
  for (int i = 0; i < bar_width; ++i) (i < filled ? done_bar : rest_bar) += (i < filled || out_.color()) ? "━" : "─";
  tail.push_back({done_bar, style_of(kSuccess)});
  if (!rest_bar.empty()) tail.push_back({rest_bar, style_of(kRule)});
  tail.insert(tail.end(), after.begin(), after.end());

  Line l;
  // The check mark appears only on the last frame of a finished task. A task stopped early keeps a
  // spinner frame.
  if (finished && final) {
    l.push_back({"✓", style_of(kSuccess)});
  } else {
    l.push_back({std::string(spinner_frame(tick, out_.glyphs())), style_of(kAccent)});
  }
  l.push_back({" ", {}});
  Style bold;
  bold.bold = true;
  // The description gets whatever the tail leaves, never fewer than kMinDescription columns.
  int room = std::max(kMinDescription, width - 2 - line_width(tail));
  auto desc = truncate(first_line(description_, bold), room, out_.glyphs());
  l.insert(l.end(), desc.begin(), desc.end());
  l.insert(l.end(), tail.begin(), tail.end());
  return l;
}

}  // namespace quorvel::term
