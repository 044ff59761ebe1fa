// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A private JACK server for one test process: jackd with the dummy backend,
// started as a direct child under a name no other running test uses, and stopped
// (SIGTERM, then SIGKILL if it hangs) when the object goes away.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "machine_lock.h"

namespace jacktesting {

class JackServer {
 public:
  // client_timeout_ms: how long the server waits for a client's cycle
  // before it throws the client out (jackd --timeout). The default is
  // generous so that slow, sanitized clients survive a loaded machine.
  explicit JackServer(int rate = 48000, int period = 256, int client_timeout_ms = 5000);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // True once the server answered a client; false if it never came up.
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  int rate() const { return rate_; }
  int period() const { return period_; }

  // Environment entries that make a program under test talk to this server
  // and never start one by itself.
  std::vector<std::string> client_env() const;

  // What jackd printed so far (for failure messages).
  std::string log() const;

  // Stops the server now; returns its exit status (or 128 + signal). Close
  // this process's own clients of it first: libjack talking to a server
  // that has gone raises SIGPIPE.
  int stop();

 private:
  static constexpr int kSlots = 6;
  void remove_server_dir() const;
  std::unique_ptr<MachineLock> slot_lock_;
  std::string name_;
  std::string log_path_;
  int rate_, period_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace jacktesting
