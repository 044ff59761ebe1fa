// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "machine_lock.h"

#include "clock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace jacktesting {

MachineLock::MachineLock(const std::string& name, double timeout_seconds) {
  // Each user has one lock file per name. flock is tried without blocking every 20 ms until the
  // deadline, and a timeout of 0 gives a single try. On failure the descriptor is closed and
  // held() stays false.
  const std::string path = "/tmp/sillage-" + std::to_string(getuid()) + "-" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const double deadline = now_seconds() + timeout_seconds;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (now_seconds() >= deadline) break;
    sleep_ms(20);
  }
  close(fd);
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace jacktesting
