// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A lock shared by every process on the machine (a lock file under /tmp),
// for resources that CTest's own locks cannot cover, e.g. a fixed UDP port
// used by tests of two build trees run at the same time.
#pragma once

#include <string>

namespace jacktesting {

class MachineLock {
 public:
  // Waits up to timeout_seconds (0: one try) for the lock called `name`.
  explicit MachineLock(const std::string& name, double timeout_seconds = 300.0);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace jacktesting
