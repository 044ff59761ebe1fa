// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Joins the build-time directory TESTSUPPORT_BIN_DIR with name, so "fsconv" becomes that directory
// followed by "/fsconv".
std::string bin_path(const std::string& name) {
  return std::string(TESTSUPPORT_BIN_DIR) + "/" + name;
}

// Uses the monotonic clock, so changes to the wall clock do not move the deadline.
static double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Starts argv in a child whose three standard streams are pipes. One poll loop feeds input and
// collects both outputs until both outputs close or the deadline passes, then the child is reaped.
// If a pipe cannot be made, the default RunResult comes back with exit_status -1.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the new program. The dup2 copies on 0, 1 and 2 lack the
  // flag, so only they survive exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    return r;

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Exit status 127 tells the parent that the child failed before or at exec.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    if (opts.fsize_limit >= 0) {
      rlimit lim{static_cast<rlim_t>(opts.fsize_limit), static_cast<rlim_t>(opts.fsize_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
      // Ignored, a write past the limit fails with EFBIG; else the signal kills.
      signal(SIGXFSZ, opts.default_sigxfsz ? SIG_DFL : SIG_IGN);
    }
    for (const auto& e : opts.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends, so its reads see end of file once every writer has exited.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Feed standard input and drain both outputs together, so neither side blocks.
  size_t fed = 0;
  int in_fd = in_pipe[1];
  // With no input text, the pipe is closed at once and the child reads end of file immediately.
  if (opts.stdin_text.empty()) { close(in_fd); in_fd = -1; }
  // Non-blocking ends let a read or write after poll return EAGAIN instead of stalling the loop.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  const double deadline = now_seconds() + opts.timeout_seconds;
  int open_outputs = 2;
  // A child that stops reading would otherwise kill this process with SIGPIPE on write. Ignored,
  // the write fails instead and the input is closed.
  signal(SIGPIPE, SIG_IGN);
  while (open_outputs > 0) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // The wait is recomputed on each pass. With 0.0004 s left it becomes 0 ms, which kills the
    // child and sets timed_out.
    int wait_ms = static_cast<int>((deadline - now_seconds()) * 1000);
    if (wait_ms <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // On EINTR every revents stays 0, so nothing is read or written and the loop retries.
    if (poll(fds, in_fd >= 0 ? 3 : 2, wait_ms) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP alone still leads to a read, whose 0 return closes that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        // The -1 stops this end from being polled again or closed a second time after the loop.
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, opts.stdin_text.data() + fed, opts.stdin_text.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // Closing after the last byte gives the child end of file.
      if (n < 0 || fed == opts.stdin_text.size()) { close(in_fd); in_fd = -1; }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (err_pipe[0] >= 0) close(err_pipe[0]);

  int status = 0;
  // After a timeout this reaps the killed child, leaving exit_status -1 and term_signal 9.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

}  // namespace testsupport
