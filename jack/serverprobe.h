// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Telling a server that went away from a client it dropped: libjack (jackd1)
// calls both "zombified" at times, when the server's socket closes while
// the client thread reads it.
#pragma once

#include <jack/jack.h>

#include <cstdio>

namespace jackprobe {

inline void quiet(const char*) {}
// libjack's own way of printing its errors.
inline void to_stderr(const char* message) { std::fprintf(stderr, "%s\n", message); }

// Whether the server named by the environment still takes clients; starts
// none. libjack's complaints about a server that is not there stay unsaid:
// they are the answer here.
inline bool server_still_runs(const char* probe_name) {
  jack_set_error_function(quiet);
  jack_status_t status;
  jack_client_t* probe = jack_client_open(probe_name, JackNoStartServer, &status);
  jack_set_error_function(to_stderr);
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace jackprobe
