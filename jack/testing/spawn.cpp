// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "spawn.h"

#include "clock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jacktesting {

Spawned::Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out_pipe[2], err_pipe[2];
  // If either pipe cannot be made, pid_ stays -1 and started() reports false. With O_CLOEXEC the
  // pipe ends do not leak into the program. dup2 does not copy that flag, so the copies placed on
  // descriptors 1 and 2 stay open across exec.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return;
  // Prepared before fork: the child of a threaded process may not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment: ours, with the extra entries replacing same-named ones.
  std::vector<std::string> envs;
  // Keys are compared up to the first '='. For example, an extra "X=from-env" drops an inherited
  // "X=old", and the extra entries are appended after all the inherited ones.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == key;
    if (!replaced) envs.push_back(entry);
  }
  for (const auto& x : env) envs.push_back(x);
  std::vector<char*> envp;
  // These pointers point into the strings in envs, which stay alive and unchanged until execvpe
  // copies them.
  for (auto& e : envs) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // If the parent died before prctl took effect, the child has already been reparented, so
    // getppid differs and the child exits at once with 127.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Standard input comes from /dev/null, so a program that reads input sees end of file instead
    // of waiting.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends so that the reader sees end of file once the child's copies
  // close.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid_ < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return;
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  reader_ = std::thread(&Spawned::reader, this);
}

// Drains both pipes into out_ and err_ under mu_ and wakes any waiter on each chunk. A read that
// returns 0, or fails with anything but EINTR or EAGAIN, closes that pipe. poll skips the -1
// entry, and eof_ is set once both pipes are closed.
void Spawned::reader() {
  int fds[2] = {out_fd_, err_fd_};
  int open_count = 2;
  while (open_count > 0) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR lead to a read as well, so a closed pipe yields the 0 that retires it.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i]);
        fds[i] = -1;
        --open_count;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

Spawned::~Spawned() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    // The child is killed and reaped first, so its pipes close and the reader thread can finish
    // before the join.
    wait(10.0);
  }
  if (reader_.joinable()) reader_.join();
}

std::string Spawned::out() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string Spawned::err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

// The result is meant to be passed back as `from`. For example, with err_ "go ready\n" and text
// "ready\n", the match is at 3 and the call returns 9. After end of output it returns npos at
// once, and at the deadline it makes one last search.
size_t Spawned::wait_err(const std::string& text, double timeout_seconds, size_t from) const {
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    if (from <= err_.size()) {
      size_t at = err_.find(text, from);
      if (at != std::string::npos) return at + text.size();
    }
    if (eof_) return std::string::npos;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      size_t at = from <= err_.size() ? err_.find(text, from) : std::string::npos;
      return at == std::string::npos ? at : at + text.size();
    }
  }
}

int Spawned::wait(double timeout_seconds) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    const double deadline = now_seconds() + timeout_seconds;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        // An exit with 3 gives 3, and a kill by SIGTERM gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 && errno != EINTR) return -1;
      if (now_seconds() > deadline) return -1;
      sleep_ms(5);
    }
  }
  // The pipes close with the child (unless it left a grandchild holding them).
  if (reader_.joinable()) {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait for end of file is capped at 5 seconds. The reader is joined only if it finished,
    // and otherwise the destructor joins it later.
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return eof_; });
    bool done = eof_;
    lock.unlock();
    if (done) reader_.join();
  }
  return status_;
}

int Spawned::terminate(int sig, double timeout_seconds) {
  // Once the child is reaped no signal is sent, and wait() returns the stored status.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
  return wait(timeout_seconds);
}

// A child that has ended is reaped here, and its status is kept for a later wait().
bool Spawned::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

}  // namespace jacktesting
