/*
 * Keeps one process-wide record, under a mutex, of the settings in force before raw mode, so the
 * RawMode destructor or restore_terminal, from any thread, puts them back once.
 */
#include "term/tty.h"

#include <termios.h>
#include <unistd.h>

#include <mutex>

namespace quorvel::term {

namespace {

struct Saved {
  std::mutex mutex;
  bool active = false;
  int fd = -1;
  termios settings{};
};

Saved& saved() {
  static Saved* s = new Saved;  // reachable from the interrupt thread at shutdown
  return *s;
}

}  // namespace

RawMode::RawMode(int fd) {
  Saved& s = saved();
  std::lock_guard lock(s.mutex);
  termios t{};
  // Only one raw mode is active at a time: while one is, or when the fd is no terminal, this
  // object stays inactive and its destructor restores nothing.
  if (s.active || tcgetattr(fd, &t) != 0) return;
  s.settings = t;
  s.fd = fd;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) return;
  s.active = true;
  active_ = true;
}

RawMode::~RawMode() {
  if (active_) restore_terminal();
}

void restore_terminal() noexcept {
  Saved& s = saved();
  std::lock_guard lock(s.mutex);
  if (s.active) {
    tcsetattr(s.fd, TCSADRAIN, &s.settings);
    s.active = false;
  }
  if (isatty(STDOUT_FILENO)) {
    ssize_t ignored = ::write(STDOUT_FILENO, "\x1b[?25h", 6);
    (void)ignored;
  }
}

}  // namespace quorvel::term
