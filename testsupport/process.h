// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Running a program under test and collecting what it did.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exit_status = -1;   // exit code, or -1 when killed by a signal
  int term_signal = 0;    // the signal that ended it, 0 if it exited
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  bool timed_out = false;
};

struct RunOptions {
  std::string stdin_text;                 // fed to standard input, then closed
  std::vector<std::string> env;           // extra NAME=value entries
  long fsize_limit = -1;                  // RLIMIT_FSIZE in bytes, -1: unchanged
  double timeout_seconds = 60.0;          // killed with SIGKILL after this
  std::string cwd;                        // working directory, empty: unchanged
  bool default_sigxfsz = false;           // with fsize_limit: leave SIGXFSZ fatal, as after a
                                          // shell's ulimit -f, instead of ignoring it
};

// Runs argv[0] (a path, or a name looked up on PATH) with the given arguments.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Path of a program built by this tree, e.g. bin_path("fsconv").
std::string bin_path(const std::string& name);

}  // namespace testsupport
