// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Real-time helpers shared by the FireWire tests.
#pragma once

#include <cstdint>

// SCHED_FIFO with `priority`, or SCHED_OTHER when it is 0, for the calling
// process. Prints the system error and returns -1 on failure, else 0.
int set_realtime_priority(unsigned int priority);

// Sleep for `usecs` microseconds (relative) or until the CLOCK_REALTIME time
// `usecs` (absolute). Return clock_nanosleep's result.
int rt_sleep_relative_usecs(uint64_t usecs);
int rt_sleep_absolute_usecs(uint64_t usecs);

// CLOCK_REALTIME in microseconds.
uint64_t rt_gettime_usecs();
