#include "machine_lock.h"

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace jacktesting {

MachineLock::MachineLock(const std::string& name, double timeout_seconds) {
  const std::string path = "/tmp/sillage-" + std::to_string(getuid()) + "-" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (double waited = 0; waited <= timeout_seconds; waited += 0.02) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    timespec ts{0, 20000000};
    nanosleep(&ts, nullptr);
  }
  close(fd);
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace jacktesting
