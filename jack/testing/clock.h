// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Monotonic time and short sleeps for the polling loops of the test support.
#pragma once

#include <ctime>

namespace jacktesting {

inline double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace jacktesting
