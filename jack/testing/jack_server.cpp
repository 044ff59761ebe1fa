// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "jack_server.h"

#include "clock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <jack/jack.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jacktesting {

// Waits for a child with a deadline; returns the status word or -1.
static int wait_child(pid_t pid, double timeout_seconds) {
  const double deadline = now_seconds() + timeout_seconds;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (now_seconds() > deadline) return -1;
    sleep_ms(10);
  }
}

static int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

JackServer::JackServer(int rate, int period, int client_timeout_ms) : rate_(rate), period_(period) {
  // jackd keeps a machine-wide table of eight servers and never frees the
  // entry of one that died, except when a server of the same name starts.
  // So names come from a small pool, each held through a lock file while in
  // use: parallel tests never share a name, and a crashed test's entry is
  // reclaimed by the next one.
  const double lock_deadline = now_seconds() + 300.0;
  while (!slot_lock_ && now_seconds() < lock_deadline) {
    for (int slot = 0; slot < kSlots && !slot_lock_; ++slot) {
      auto lock = std::make_unique<MachineLock>("jackd-slot" + std::to_string(slot), 0.0);
      if (!lock->held()) continue;
      slot_lock_ = std::move(lock);
      name_ = "sillage_test" + std::to_string(slot);
    }
    if (!slot_lock_) sleep_ms(50);
  }
  if (!slot_lock_) return;
  log_path_ = "/tmp/" + name_ + "-" + std::to_string(getpid()) + ".jackd.log";
  remove_server_dir();

  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Take the server down with the test, even when the test crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    std::string r = std::to_string(rate), p = std::to_string(period), t = std::to_string(client_timeout_ms);
    // No real-time scheduling: tests share the machine with other tests.
    execlp("jackd", "jackd", "--no-realtime", "--timeout", t.c_str(), "-n", name_.c_str(),
           "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return;

  // Ready means a client can open on it, the driver has set the sample rate,
  // and the port buffers are set up: jackd answers clients before that, and
  // a MIDI port registered too early is refused ("all 8 bit raw midi port
  // buffers in use").
  const double deadline = now_seconds() + 15.0;
  while (now_seconds() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    jack_status_t st;
    jack_client_t* c = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                        &st, name_.c_str());
    if (c) {
      const bool ready = jack_get_sample_rate(c) > 0 &&
                         jack_port_register(c, "probe", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      jack_client_close(c);
      if (ready) {
        ok_ = true;
        return;
      }
    }
    sleep_ms(20);
  }
}

JackServer::~JackServer() {
  stop();
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

// What a server that died without cleaning up left behind under our name.
void JackServer::remove_server_dir() const {
  const char* tmp = getenv("JACK_TMPDIR");
  std::string dir = std::string(tmp ? tmp : "/dev/shm") + "/jack-" + std::to_string(getuid()) + "/" + name_;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

int JackServer::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = wait_child(pid_, 10.0);
  if (status == -1) {
    kill(pid_, SIGKILL);
    status = wait_child(pid_, 10.0);
  }
  pid_ = -1;
  ok_ = false;
  remove_server_dir();
  return status == -1 ? -1 : status_code(status);
}

std::vector<std::string> JackServer::client_env() const {
  return {"JACK_DEFAULT_SERVER=" + name_, "JACK_NO_START_SERVER=1"};
}

std::string JackServer::log() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace jacktesting
