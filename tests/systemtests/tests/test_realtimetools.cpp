// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The clock helpers of the real-time module.
#include <gtest/gtest.h>

#include <ctime>

#include "realtimetools.h"

TEST(RealtimeTools, ClockIsTheRealtimeClockInMicroseconds) {
  const uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000000;
  const uint64_t now = rt_gettime_usecs();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000000);
}

TEST(RealtimeTools, SleepsSplitMicrosecondsIntoSecondsAndNanoseconds) {
  // More than a second, so a wrong split is either refused (EINVAL) or short.
  uint64_t start = rt_gettime_usecs();
  EXPECT_EQ(rt_sleep_relative_usecs(1050000), 0);
  EXPECT_GE(rt_gettime_usecs() - start, 1050000u);

  const uint64_t until = rt_gettime_usecs() + 1200000;
  EXPECT_EQ(rt_sleep_absolute_usecs(until), 0);
  EXPECT_GE(rt_gettime_usecs(), until);

  // A time already past returns at once.
  start = rt_gettime_usecs();
  EXPECT_EQ(rt_sleep_absolute_usecs(start - 5000000), 0);
  EXPECT_LT(rt_gettime_usecs() - start, 500000u);
}
