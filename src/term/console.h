// The program's one terminal output. Everything on screen goes through it,
// so colour, width and the live spinner/progress line are handled in one place.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "term/glyphs.h"
#include "term/markup.h"

namespace quorvel::term {

class Console {
 public:
  // Writes to the file descriptor. Colour is used when it is a terminal,
  // TERM is not "dumb" and NO_COLOR is unset or empty. Everything but data()
  // is drawn in `glyphs`.
  explicit Console(int fd = 1, Glyphs glyphs = locale_glyphs());
  // Writes into `sink` instead (tests): never a terminal, fixed width.
  Console(std::string* sink, bool color, int width, Glyphs glyphs = Glyphs::Unicode);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Prints marked-up text and a line break.
  void print(std::string_view markup = {});
  // Prints marked-up text as it is, without a line break.
  void write(std::string_view markup);
  // Prints rendered lines, each followed by a line break.
  void print_lines(const std::vector<Line>& lines);
  // Prints rendered lines with line breaks between them but not after the last.
  void write_lines(const std::vector<Line>& lines);
  // Writes the bytes unchanged, markup and control characters included:
  // output meant for another program (a prompt piped on), never values
  // read from chats.
  void data(std::string_view bytes);
  // Cursor movement and erase sequences: sent to terminals only.
  void control(std::string_view sequence);

  // The one-line live display of a spinner or progress bar: drawn in place,
  // and cleared before anything else is printed.
  void draw_live(const Line& line);
  void clear_live();

  // Quiet: text, panels and live lines are dropped; data() still goes out,
  // as it is what the command was run for.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }

  bool is_terminal() const { return terminal_; }
  bool color() const { return color_; }
  Glyphs glyphs() const { return glyphs_; }
  // The terminal's columns; else COLUMNS; else 80.
  int width() const;
  // The terminal's rows; else LINES; else 24.
  int height() const;
  int fd() const { return fd_; }

  std::string render(const Line& line) const { return term::render(drawable(line, glyphs_), color_); }

 private:
  void emit(std::string_view bytes);  // caller holds the lock
  class Guard;

  int fd_ = -1;
  std::string* sink_ = nullptr;
  bool terminal_ = false;
  bool color_ = false;
  std::atomic<bool> quiet_ = false;
  Glyphs glyphs_ = Glyphs::Unicode;
  int fixed_width_ = 0;
  bool live_shown_ = false;
  std::recursive_timed_mutex mutex_;
};

// The process's console on standard output.
Console& console();

// The console on standard error: refusals and failures, and everything
// around output that another program reads from standard output.
Console& error_console();

}  // namespace quorvel::term
