#include "term/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/os.h"

namespace quorvel::term {

// Waits a bounded time for the lock: the interrupt path prints from another
// thread and must not hang behind a writer stuck on a blocked output.
class Console::Guard {
 public:
  explicit Guard(std::recursive_timed_mutex& m) : m_(m), owned_(m.try_lock_for(std::chrono::seconds(1))) {}
  ~Guard() {
    if (owned_) m_.unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::recursive_timed_mutex& m_;
  bool owned_;
};

Console::Console(int fd, Glyphs glyphs) : fd_(fd), glyphs_(glyphs) {
  terminal_ = isatty(fd) == 1;
  auto no_color = platform::env("NO_COLOR");
  auto term = platform::env("TERM");
  color_ = terminal_ && !(no_color && !no_color->empty()) && !(term && *term == "dumb");
}

Console::Console(std::string* sink, bool color, int width, Glyphs glyphs)
    : sink_(sink), color_(color), glyphs_(glyphs), fixed_width_(width) {}

int Console::width() const {
  if (fixed_width_ > 0) return fixed_width_;
  if (terminal_) {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  }
  if (auto cols = platform::env("COLUMNS")) {
    int v = 0;
    auto [p, ec] = std::from_chars(cols->data(), cols->data() + cols->size(), v);
    if (ec == std::errc() && p == cols->data() + cols->size() && v > 0) return v;
  }
  return 80;
}

int Console::height() const {
  if (terminal_) {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  }
  if (auto rows = platform::env("LINES")) {
    int v = 0;
    auto [p, ec] = std::from_chars(rows->data(), rows->data() + rows->size(), v);
    if (ec == std::errc() && p == rows->data() + rows->size() && v > 0) return v;
  }
  return 24;
}

void Console::emit(std::string_view bytes) {
  if (sink_) {
    sink_->append(bytes);
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken output cannot be reported anywhere
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Console::print(std::string_view markup) {
  if (quiet_) return;
  auto lines = parse_markup(markup);
  // Before wrapping: an ASCII stand-in can be wider than its glyph.
  for (auto& l : lines) l = drawable(l, glyphs_);
  if (!terminal_) {
    print_lines(lines);
    return;
  }
  // A long line (a warning with a path in it) is broken between words rather
  // than wherever the terminal happens to cut it.
  const int w = width();
  std::vector<Line> wrapped;
  for (const auto& l : lines) {
    if (line_width(l) <= w) {
      wrapped.push_back(l);
      continue;
    }
    for (auto& piece : wrap(l, w)) wrapped.push_back(std::move(piece));
  }
  print_lines(wrapped);
}

void Console::write(std::string_view markup) {
  if (quiet_) return;
  Guard g(mutex_);
  if (live_shown_) clear_live();
  auto lines = parse_markup(markup);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += render(lines[i]);
  }
  emit(out);
}

void Console::print_lines(const std::vector<Line>& lines) {
  if (quiet_) return;
  Guard g(mutex_);
  if (live_shown_) clear_live();
  std::string out;
  for (const auto& l : lines) {
    out += render(l);
    out += '\n';
  }
  emit(out);
}

void Console::write_lines(const std::vector<Line>& lines) {
  if (quiet_) return;
  Guard g(mutex_);
  if (live_shown_) clear_live();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += render(lines[i]);
  }
  emit(out);
}

void Console::data(std::string_view bytes) {
  Guard g(mutex_);
  if (live_shown_) clear_live();
  emit(bytes);
}

void Console::control(std::string_view sequence) {
  if (!terminal_ || quiet_) return;
  Guard g(mutex_);
  emit(sequence);
}

void Console::draw_live(const Line& line) {
  Guard g(mutex_);
  if (terminal_ && !quiet_) {
    std::string drawn = "\r";
    drawn += render(truncate(line, width() - 1, glyphs_));
    drawn += "\x1b[K";
    emit(drawn);
    live_shown_ = true;
  }
}

void Console::clear_live() {
  Guard g(mutex_);
  if (live_shown_) emit("\r\x1b[2K");
  live_shown_ = false;
}

Console& console() {
  // Never destroyed: redraw threads and exit hooks may print during shutdown.
  static Console* c = new Console(STDOUT_FILENO);
  return *c;
}

Console& error_console() {
  static Console* c = new Console(STDERR_FILENO);
  return *c;
}

}  // namespace quorvel::term
