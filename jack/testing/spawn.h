// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A program under test running in the background, with its standard output
// and error collected while it runs so that a test can wait for a reply.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace jacktesting {

class Spawned {
 public:
  // Starts argv[0] with extra NAME=value environment entries.  The child
  // gets SIGKILL if the test process dies, so nothing outlives a crash.
  Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Spawned();  // kills the child if it still runs
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string out() const;
  std::string err() const;

  // Waits until standard error holds `text` at or after byte `from`;
  // returns the offset just past it, or std::string::npos on timeout.
  size_t wait_err(const std::string& text, double timeout_seconds = 10.0, size_t from = 0) const;

  // Waits for the child to end; returns its exit status, 128 + signal when
  // killed, or -1 on timeout (the child keeps running).
  int wait(double timeout_seconds = 10.0);
  // Sends a signal and waits for the end.
  int terminate(int sig = 15, double timeout_seconds = 10.0);
  bool running();

 private:
  void reader();
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string out_, err_;
  bool eof_ = false;
};

}  // namespace jacktesting
