// Raw keyboard input for interactive questions, and the promise that the
// terminal gets its settings back on every way out.
#pragma once

namespace quorvel::term {

// While alive, the terminal on `fd` delivers each key at once, without echo,
// and Ctrl-C as the byte 0x03 instead of a signal.
class RawMode {
 public:
  explicit RawMode(int fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Puts back the settings of a raw mode still active and shows the cursor.
// Safe from any thread; used by the interrupt and terminate paths.
void restore_terminal() noexcept;

}  // namespace quorvel::term
