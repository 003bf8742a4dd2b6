/*
 * Asks questions either in raw key mode, redrawing a frame in place, or in line mode, printing the
 * question and reading whole lines. Each public question opens a Session that picks the mode. Line
 * mode goes through ask_line and read_line. Key mode goes through key_loop, which feeds
 * KeyReader's keys to a state object and calls the question's frame lambda to redraw through
 * Screen. Screen remembers how many rows it last drew, so the next draw overwrites them, and
 * finish leaves the one-line answer behind. Cancel and end of input both end with no value, shown
 * as the question marked cancelled.
 */
#include "term/questions.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/interrupt.h"
#include "term/question_state.h"
#include "term/theme.h"
#include "term/tty.h"
#include "term/ui.h"

namespace quorvel::term {

namespace {

// Wraps already escaped text in the element's prompt style; an element with no style in the table
// yields the text unchanged, without an empty tag.
std::string tag(std::string_view element, std::string_view escaped) {
  const std::string style = prompt_style(element);
  if (style.empty()) return std::string(escaped);
  return styled(style, escaped);
}

// The first line of every question: the styled question mark, a blank, then the escaped question,
// e.g. "? Which?" once markup is stripped.
std::string header(std::string_view question) { return tag("qmark", "?") + " " + tag("question", escape(question)); }

// Reads one line without reading past it, so later questions get the rest.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  // A line ended by CR LF, as in "y\r\n", yields "y". A last line without a newline is still
  // returned. A read error other than EINTR counts as end, and end with nothing read gives no
  // value.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads bytes in chunks into buf_ and hands out one decoded key per call, so several keys arriving
// in one read come out over several calls.
class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  // The next key; no value at end of input.
  std::optional<Key> next() {
    for (;;) {
      if (!buf_.empty()) {
        std::size_t used = 0;
        Key k = decode_key(buf_, used);
        // decode_key reports in used how many bytes formed the key; zero means the buffer holds
        // only the start of a sequence.
        if (used > 0) {
          buf_.erase(0, used);
          return k;
        }
        // An escape sequence that stops short: a lone Escape key, or the
        // rest is late. Wait briefly before taking it as Escape.
        pollfd p{fd_, POLLIN, 0};
        // If nothing arrives within 50 ms, only the first byte is consumed: an Escape becomes a
        // cancel key, any other byte a default Key, and the rest of the buffer is decoded on the
        // next call.
        if (poll(&p, 1, 50) <= 0) {
          const bool escape_key = buf_[0] == '\x1b';
          buf_.erase(0, 1);
          return escape_key ? Key{Key::Cancel, {}} : Key{};
        }
      }
      char tmp[64];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n < 0 && errno == EINTR) continue;
      // A read error other than EINTR ends input just as zero bytes do.
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// Rows of the output terminal, or 24 when the size can't be read or is reported as zero.
int terminal_rows(const Console& out) {
  winsize ws{};
  if (ioctl(out.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 24;
}

// Draws a question's frame in place of the previous one.
class Screen {
 public:
  explicit Screen(Console& out) : out_(out) {}

  // Moves to column 0 and up rows_-1 lines, then clears to the end of the screen: after a
  // three-row frame that is "\r\x1b[2A\x1b[J". Each line is cut to width-1 columns so the terminal
  // never wraps it, which keeps rows_ equal to the rows actually used. With cursor_col the cursor
  // returns to that column of the last line, e.g. 12 gives "\r\x1b[12C".
  void draw(const std::vector<std::string>& markup, std::optional<int> cursor_col = std::nullopt) {
    if (rows_ > 0) {
      std::string seq = "\r";
      if (rows_ > 1) seq += fmt::format("\x1b[{}A", rows_ - 1);
      out_.control(seq + "\x1b[J");
    }
    std::vector<Line> lines;
    int width = std::max(2, out_.width());
    for (const auto& m : markup) {
      for (auto& l : parse_markup(m)) lines.push_back(truncate(l, width - 1, out_.glyphs()));
    }
    out_.write_lines(lines);
    rows_ = static_cast<int>(lines.size());
    if (cursor_col) out_.control(*cursor_col > 0 ? fmt::format("\r\x1b[{}C", *cursor_col) : "\r");
  }

  // Draws the final frame and ends it with a line break; zeroing rows_ makes any later draw start
  // below it instead of erasing it.
  void finish(const std::string& markup) {
    draw({markup});
    out_.write("\n");
    rows_ = 0;
  }

 private:
  Console& out_;
  int rows_ = 0;
};

// Hides the cursor while the object lives and shows it again on destruction, including when the
// question returns early.
struct HiddenCursor {
  Console& out;
  explicit HiddenCursor(Console& o) : out(o) { out.control("\x1b[?25l"); }
  ~HiddenCursor() { out.control("\x1b[?25h"); }
  HiddenCursor(const HiddenCursor&) = delete;
  HiddenCursor& operator=(const HiddenCursor&) = delete;
};

struct Session {
  Console& out;
  int fd;
  bool interactive;
};

// A null io.out falls back to console(). Key mode needs both the input fd and the console to be
// terminals; a pipe on either side gives line mode.
Session open(QuestionIo io) {
  Console& out = io.out ? *io.out : console();
  return {out, io.in_fd, isatty(io.in_fd) == 1 && out.is_terminal()};
}

// The folded line a cancelled question leaves: the header plus a dim "cancelled".
std::string cancelled(std::string_view question) { return header(question) + " [dim]cancelled[/dim]"; }

// Runs a key loop in raw mode; false when cancelled or input ended. Ctrl-C
// does not return: raw mode turns it into a key, and it ends the run just
// as the signal does outside a question.
template <typename State, typename Frame>
bool key_loop(Session& s, State& state, Frame frame, Screen& screen, std::string_view question) {
  // Raw mode lasts only for the loop, so it is restored before the caller's finish draws the
  // answer line.
  RawMode raw(s.fd);
  KeyReader keys(s.fd);
  // The first frame is drawn before any key arrives; after that one redraw follows each key that
  // neither submits nor cancels.
  frame();
  for (;;) {
    auto key = keys.next();
    // End of input ends the question like a cancel.
    if (!key) return false;
    Step step = state.on(*key);
    if (step == Step::Interrupt) {
      // The question folds to its first line, so that the closing message
      // stands apart from it.
      screen.finish(header(question));
      platform::raise_interrupt();
    }
    if (step == Step::Cancel) return false;
    if (step == Step::Submit) return true;
    frame();
  }
}

// Line mode: asks until a usable line or the end of input.
template <typename Parse>
auto ask_line(Session& s, const std::string& prompt, Parse parse) -> decltype(parse(std::string_view{})) {
  // The result type is whatever parse returns, an optional. A line that parse rejects prints a
  // blank line and a warning quoting the line, then the prompt again.
  for (;;) {
    s.out.write(prompt);
    auto line = read_line(s.fd);
    if (!line) {
      // The prompt left the cursor on its own line, so a line break is printed before giving up.
      s.out.print();
      return std::nullopt;
    }
    auto v = parse(*line);
    if (v) return v;
    s.out.print();
    s.out.print(fmt::format("[{}]  Not a usable answer: {}[/{}]", kWarning, escape(*line), kWarning));
  }
}

}  // namespace

void answered(std::string_view question, std::string_view answer, Console& out) {
  out.print(header(question) + " " + tag("answer", escape(answer)));
}

std::optional<std::string> select(std::string_view question, const std::vector<std::string>& choices, QuestionIo io) {
  Session s = open(io);
  // With no choices there is nothing to pick, in either mode.
  if (choices.empty()) return std::nullopt;
  if (!s.interactive) {
    s.out.print(header(question));
    // Choices are numbered from 1 for the reply; parse_select_line maps the reply to an index into
    // choices.
    for (std::size_t i = 0; i < choices.size(); ++i) s.out.print(fmt::format("  {}) {}", i + 1, escape(choices[i])));
    auto pick = ask_line(s, "  " + tag("instruction", "Number or choice (empty = 1):") + " ",
                         [&](std::string_view l) { return parse_select_line(l, choices); });
    if (!pick) return std::nullopt;
    s.out.print(tag("answer", escape(choices[*pick])));
    return choices[*pick];
  }

  SelectState state{choices.size(), 0};
  Screen screen(s.out);
  HiddenCursor hidden(s.out);
  // At most the terminal height minus two choices show at once, never fewer than three, leaving
  // room for the header: 24 rows gives 22.
  std::size_t rows = static_cast<std::size_t>(std::max(3, terminal_rows(s.out) - 2));
  auto frame = [&] {
    std::vector<std::string> lines{header(question) + " " + tag("instruction", "(Use arrow keys, esc to cancel)")};
    std::size_t visible = std::min(rows, choices.size());
    // The window keeps the cursor near its middle and stops at the list's end. With 30 choices, 22
    // visible and cursor 20, first = min(20 - 11, 30 - 22) = 8, so items 8 to 29 show; a cursor
    // below 11 gives 0.
    std::size_t first =
        std::min(state.cursor >= visible / 2 ? state.cursor - visible / 2 : 0, choices.size() - visible);
    for (std::size_t i = first; i < first + visible; ++i) {
      lines.push_back(i == state.cursor ? tag("pointer", " »") + " " + tag("highlighted", escape(choices[i]))
                                        : "   " + escape(choices[i]));
    }
    screen.draw(lines);
  };
  if (!key_loop(s, state, frame, screen, question)) {
    screen.finish(cancelled(question));
    return std::nullopt;
  }
  screen.finish(header(question) + " " + tag("answer", escape(choices[state.cursor])));
  return choices[state.cursor];
}

std::optional<std::vector<std::string>> checkbox(std::string_view question, const std::vector<Choice>& choices,
                                                 std::string_view hint, QuestionIo io) {
  Session s = open(io);
  // The initial ticks, which line mode also takes as the answer to an empty reply.
  std::vector<bool> preset;
  for (const auto& c : choices) preset.push_back(c.checked);
  // Turns one tick per choice into the ticked values, in list order.
  auto values = [&](const std::vector<bool>& ticked) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (ticked[i]) out.push_back(choices[i].value);
    }
    return out;
  };
  // The ticked labels joined by commas, or "none" when nothing is ticked, for the answer line.
  auto summary = [&](const std::vector<bool>& ticked) {
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (!ticked[i]) continue;
      if (!out.empty()) out += ", ";
      out += choices[i].label;
    }
    return out.empty() ? std::string("none") : out;
  };

  if (!s.interactive) {
    s.out.print(header(question) + " " + tag("instruction", escape(hint)));
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // The backslash keeps the brackets literal in markup, so the line shows "[x]" or "[ ]".
      s.out.print(fmt::format("  {}) {} {}", i + 1, preset[i] ? "\\[x]" : "\\[ ]", escape(choices[i].label)));
    }
    auto ticked = ask_line(s, "  " + tag("instruction", "Numbers (empty = as ticked, - = none):") + " ",
                           [&](std::string_view l) { return parse_checkbox_line(l, preset); });
    if (!ticked) return std::nullopt;
    s.out.print(tag("answer", escape(summary(*ticked))));
    return values(*ticked);
  }

  CheckboxState state{preset, 0};
  Screen screen(s.out);
  HiddenCursor hidden(s.out);
  std::size_t rows = static_cast<std::size_t>(std::max(3, terminal_rows(s.out) - 2));
  // Keys work only here; line mode shows the hint as given.
  const std::string keys_hint(hint == kCheckboxHint ? kCheckboxKeysHint : hint);
  auto frame = [&] {
    std::vector<std::string> lines{header(question) + " " + tag("instruction", escape(keys_hint))};
    std::size_t visible = std::min(rows, choices.size());
    // The same window as select's, guarded for an empty list, where visible is 0 and no item rows
    // are drawn.
    std::size_t first = choices.empty() ? 0
                                        : std::min(state.cursor >= visible / 2 ? state.cursor - visible / 2 : 0,
                                                   choices.size() - visible);
    for (std::size_t i = first; i < first + visible; ++i) {
      bool here = i == state.cursor;
      bool on = state.ticked[i];
      std::string label = escape(choices[i].label);
      // The cursor row gets the pointer and the highlight, which wins over the ticked style; other
      // ticked rows take the selected style.
      lines.push_back((here ? tag("pointer", " »") : std::string("  ")) + " " +
                      (on ? tag("selected", "●") : std::string("○")) + " " +
                      (here ? tag("highlighted", label)
                       : on ? tag("selected", label)
                            : label));
    }
    screen.draw(lines);
  };
  if (!key_loop(s, state, frame, screen, question)) {
    screen.finish(cancelled(question));
    return std::nullopt;
  }
  screen.finish(header(question) + " " + tag("answer", escape(summary(state.ticked))));
  return values(state.ticked);
}

std::optional<bool> confirm(std::string_view question, bool default_yes, QuestionIo io) {
  Session s = open(io);
  // The capital letter marks the default. The trailing blank separates the answer, which finish
  // appends to this same line.
  std::string line = header(question) + " " + tag("instruction", default_yes ? "(Y/n)" : "(y/N)") + " ";
  auto word = [](bool yes) { return tag("answer", yes ? "Yes" : "No"); };
  if (!s.interactive) {
    auto answer = ask_line(s, line, [&](std::string_view l) { return parse_confirm_line(l, default_yes); });
    if (!answer) return std::nullopt;
    s.out.print(word(*answer));
    return answer;
  }
  ConfirmState state{default_yes};
  Screen screen(s.out);
  if (!key_loop(
          s, state, [&] { screen.draw({line}); }, screen, question)) {
    screen.finish(cancelled(question));
    return std::nullopt;
  }
  screen.finish(line + word(state.answer));
  return state.answer;
}

std::optional<std::string> text(std::string_view question, std::string_view default_text, QuestionIo io) {
  Session s = open(io);
  std::string prefix = header(question) + " ";
  if (!s.interactive) {
    // A default, when there is one, shows in brackets, and an empty reply returns it.
    std::string shown =
        default_text.empty() ? prefix : prefix + tag("instruction", fmt::format("({})", escape(default_text))) + " ";
    auto answer = ask_line(s, shown, [&](std::string_view l) -> std::optional<std::string> {
      return l.empty() ? std::string(default_text) : std::string(l);
    });
    if (!answer) return std::nullopt;
    s.out.print(tag("answer", escape(*answer)));
    return answer;
  }

  TextState state(default_text);
  Screen screen(s.out);
  // Columns as drawn: an ASCII stand-in can be wider than its glyph.
  const Glyphs glyphs = s.out.glyphs();
  int prefix_width = display_width(drawable(strip_markup(prefix), glyphs));
  std::size_t start = 0;  // first character shown when the text is wider than the line
  auto frame = [&] {
    // Columns left for the text after the prefix, never fewer than 10 even on a narrow console.
    int room = std::max(10, s.out.width() - 1 - prefix_width);
    auto width_of = [&](std::size_t from, std::size_t to) {
      int w = 0;
      for (std::size_t i = from; i < to; ++i) w += display_width(drawable(state.chars[i], glyphs));
      return w;
    };
    // Scrolls left when the cursor moves before the view, then right until the text before the
    // cursor fits in room-1 columns, leaving a column for the cursor itself. With room 10,
    // one-column characters and cursor 15, start becomes 6, characters 6 to 15 show and the cursor
    // sits at prefix_width + 9.
    if (state.cursor < start) start = state.cursor;
    while (start < state.cursor && width_of(start, state.cursor) > room - 1) ++start;
    std::string shown;
    int used = 0;
    // Fills up to room columns from start and stops before the first character that would
    // overflow.
    for (std::size_t i = start; i < state.chars.size(); ++i) {
      int w = display_width(drawable(state.chars[i], glyphs));
      if (used + w > room) break;
      shown += state.chars[i];
      used += w;
    }
    screen.draw({prefix + escape(shown)}, prefix_width + width_of(start, state.cursor));
  };
  if (!key_loop(s, state, frame, screen, question)) {
    screen.finish(cancelled(question));
    return std::nullopt;
  }
  screen.finish(prefix + tag("answer", escape(state.value())));
  return state.value();
}

}  // namespace quorvel::term
