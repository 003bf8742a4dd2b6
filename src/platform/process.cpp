/*
 * Spawns a program with posix_spawnp, wiring standard input, output and error as the Stream
 * choices ask, then feeds the input and collects the output on one thread through poll before
 * reaping the child. Pipe ends are close-on-exec and closed by the Pipe destructor on every return
 * path.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvel::platform {

namespace {

// Owns both ends of a pipe; -1 marks a closed end, so close_end may be called again harmlessly.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::optional<std::string_view> input, Stream out,
                          Stream err) {
  // A tool that exits before reading all of its input must not kill us.
  static const bool kSigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);
  (void)kSigpipeIgnored;
  ProcessResult result;
  // An empty argv gives started false and status -1.
  if (argv.empty()) return result;

  Pipe in_pipe, out_pipe;
  if (input && !in_pipe.open()) return result;
  if (out == Stream::Capture && !out_pipe.open()) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out == Stream::Capture) posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 1);
  // Inherit adds no action, so the child keeps this process's descriptor.
  if (out == Stream::Discard) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err == Stream::Discard) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Error joins the output pipe only when output is captured too; Capture of error alone adds no
  // action, so error is then inherited.
  if (err == Stream::Capture && out == Stream::Capture) posix_spawn_file_actions_adddup2(&actions, out_pipe.fd[1], 2);

  // The child must not inherit our blocked signal mask: the interrupt
  // handling thread blocks SIGINT in every thread of this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.started = true;

  // The parent's copies of the child's ends must close: an open write end here would keep the read
  // loop from ever seeing end-of-file.
  in_pipe.close_end(0);
  out_pipe.close_end(1);

  // Feed the input and drain the output together, so that neither side can
  // block the other on a full pipe.
  size_t written = 0;
  std::string_view data = input.value_or(std::string_view{});
  // Empty input closes standard input at once, so the child sees end-of-file instead of waiting.
  if (input && data.empty()) in_pipe.close_end(1);
  char buf[65536];
  while (in_pipe.fd[1] >= 0 || out_pipe.fd[0] >= 0) {
    pollfd fds[2];
    int n = 0;
    if (in_pipe.fd[1] >= 0) fds[n++] = {in_pipe.fd[1], POLLOUT, 0};
    if (out_pipe.fd[0] >= 0) fds[n++] = {out_pipe.fd[0], POLLIN, 0};
    // A poll failure other than EINTR abandons the pipes; waitpid below still reaps the child.
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe.fd[1]) {
        ssize_t w = ::write(in_pipe.fd[1], data.data() + written, data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A hard write error, such as EPIPE once the child has closed its input (SIGPIPE being
        // ignored), marks the input as done so the loop can end.
        if (w < 0 && errno != EINTR && errno != EAGAIN) written = data.size();
        if (written >= data.size()) in_pipe.close_end(1);
      } else {
        ssize_t r = ::read(out_pipe.fd[0], buf, sizeof buf);
        if (r > 0) {
          result.output.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          // End-of-file or a read error stops watching the output; EINTR and EAGAIN leave it for
          // the next poll.
          out_pipe.close_end(0);
        }
      }
    }
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A child ended by a signal keeps status -1 although started is true.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

}  // namespace quorvel::platform
