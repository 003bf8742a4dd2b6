#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>

#include "cli/cli.h"
#include "platform/exit_hooks.h"
#include "platform/interrupt.h"
#include "security/scratch.h"
#include "term/console.h"
#include "term/glyphs.h"
#include "term/live.h"
#include "term/markup.h"
#include "term/theme.h"
#include "term/tty.h"

namespace {

std::atomic<bool> g_signalled{false};

void put_terminal_back() noexcept {
  quorvel::term::stop_live_displays();
  quorvel::term::restore_terminal();
}

// The flow goes on running on the main thread while the watcher sweeps the
// scratch storage, and fails there as its snapshots vanish; none of that may
// reach the screen after the closing message. Standard output and error are
// sent to nowhere; the returned descriptor is the real output.
int take_over_output() noexcept {
  int own = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  return own;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  // Asking for the locale's character set sets the locale for a moment,
  // which no other thread may see.
  term::locale_glyphs();
  // Next, before any thread exists, so that every thread leaves the
  // signals to the watcher.
  platform::install_interrupt_watch([](int signo) {
    g_signalled = true;
    put_terminal_back();
    int own = take_over_output();
    if (signo == SIGINT && own >= 0) {
      term::Console out(own);
      out.print();
      out.print("[dim]Interrupted.[/dim]");
    }
  });
  std::set_terminate([] {
    put_terminal_back();
    platform::run_exit_hooks();
    std::abort();
  });

  // Scratch storage cannot print; its one notice (database copies on disk,
  // or moved out of a full RAM-backed folder) reaches the user through the
  // error stream.
  security::set_notice_handler([](std::string_view text) {
    term::console().clear_live();
    term::error_console().print(term::styled(term::kWarning, term::escape(text)));
  });

  // Copies that a killed run left behind (its exit sweep never ran) go
  // first; directories of runs still going are locked and stay.
  security::sweep_leftovers();

  int status = 0;
  try {
    status = cli::run_cli(argc, argv);
  } catch (const std::exception& e) {
    put_terminal_back();
    term::Console err(2);
    err.print(term::styled(term::kError, "Error:") + " " + term::escape(e.what()));
    status = 1;
  } catch (...) {
    put_terminal_back();
    term::Console err(2);
    err.print(term::styled(term::kError, "Error:") + " unexpected failure");
    status = 1;
  }
  // After a signal the watcher ends the process, with its own status.
  while (g_signalled) ::pause();
  // Ends here rather than by returning: the watcher thread is still alive,
  // and the exit hooks (scratch sweep) must run on every orderly end.
  platform::exit_now(status);
}
