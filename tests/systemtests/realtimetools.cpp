// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "realtimetools.h"

#include <cstdio>
#include <ctime>
#include <sched.h>

#include "debugmodule.h"

static const char kSource[] = "tests/systemtests/realtimetools";

// Priority 0 selects SCHED_OTHER with sched_priority 0, as that policy requires; pid 0 means the
// calling process.
int set_realtime_priority(unsigned int priority) {
  m_debugModule.print(4, kSource, __func__, __LINE__, "Setting thread prio to %u\n", priority);
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority != 0) {
    policy = SCHED_FIFO;
    param.sched_priority = static_cast<int>(priority);
  }
  if (sched_setscheduler(0, policy, &param) == -1) {
    perror("sched_setscheduler");
    return -1;
  }
  return 0;
}

// Splits microseconds into seconds and nanoseconds, e.g. 2500000 gives 2 s and 500000000 ns, so
// tv_nsec stays below one second.
static timespec usecs_to_timespec(uint64_t usecs) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(usecs / 1000000);
  ts.tv_nsec = static_cast<long>((usecs % 1000000) * 1000);
  return ts;
}

int rt_sleep_relative_usecs(uint64_t usecs) {
  timespec ts = usecs_to_timespec(usecs);
  return clock_nanosleep(CLOCK_REALTIME, 0, &ts, nullptr);
}

// TIMER_ABSTIME treats usecs as a CLOCK_REALTIME instant, such as rt_gettime_usecs() plus an
// offset.
int rt_sleep_absolute_usecs(uint64_t usecs) {
  timespec ts = usecs_to_timespec(usecs);
  return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr);
}

uint64_t rt_gettime_usecs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are truncated to whole microseconds.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}
