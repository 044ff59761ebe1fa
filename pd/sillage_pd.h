// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What every signal object of the collection does alike, shared at compile
// time only: each external stays one self-contained loadable file.
#pragma once

#include <m_pd.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "nonblocking_marker.h"

#ifdef SILLAGE_HAVE_NONBLOCKING
// Calls a perform routine may make although their declarations do not say
// so. Pd's clock_delay only moves the clock in the scheduler's list; sincosf
// is arithmetic.
extern "C" {
void clock_delay(t_clock* x, double delaytime) SILLAGE_NONBLOCKING;
void sincosf(float x, float* sine, float* cosine) noexcept SILLAGE_NONBLOCKING;
}
#endif

// Pd finds an external by its one setup entry; everything else stays hidden.
#define SILLAGE_PD_SETUP extern "C" __attribute__((visibility("default"))) void

// Pd keeps every method as a generic function pointer; going through
// void(*)(void) keeps -Wcast-function-type quiet about the intended cast.
#define SILLAGE_METHOD(f) reinterpret_cast<t_method>(reinterpret_cast<void (*)(void)>(f))
#define SILLAGE_NEWMETHOD(f) reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)(void)>(f))

namespace sillage_pd {

// Console banner printed last by every setup entry, with the project's
// version.
inline void banner(const t_class* c) {
  post("%s %s", class_getname(c), "- sillage signal objects, " SILLAGE_VERSION);
}

// Declares the main inlet a signal inlet whose float, while nothing is
// connected, lands at `offset` (offsetof the record's float field); Pd's own
// macro computes the offset by subtracting a null pointer.
inline void main_signal_inlet(t_class* c, size_t offset) {
  class_domainsignalin(c, static_cast<int>(offset));
}

// A click, for the objects that react to them: a sample that does not
// compare equal to 0. NaN is one, -0.0 is not.
inline bool is_click(t_sample s) { return !(s == 0.0f); }

// Writes a block of silence, as a muted object does to each of its outlets.
inline void silence(t_sample* out, int n) {
  for (int i = 0; i < n; i++) out[i] = 0;
}

// Truncation toward zero of a float taken from a message or argument.
// Saturates instead of overflowing, and reads NaN as 0, so a hostile
// number can never produce an undefined conversion.
inline int trunc_int(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

// The same into a 16-bit flag: any non-zero truncation stays non-zero
// (65536 must not wrap to 0 and silently clear a "mute").
inline short trunc_flag(double v) {
  int i = trunc_int(v);
  if (i > SHRT_MAX) return SHRT_MAX;
  if (i < SHRT_MIN) return SHRT_MIN;
  return static_cast<short>(i);
}

// The next number of the process-wide rand() generator, for the objects
// whose sequence is the platform's own, shared with every other user in
// the host. It stays rand(), called from perform routines: glibc's rand()
// takes a lock, but the real-time sanitizer reports nothing on this path
// (no allocation, no system call, no pthread lock), and the lock is glibc's
// own, which costs one atomic exchange and waits (a futex call) only while
// another thread is inside rand(). Pd runs messages and DSP on one thread,
// so that wait needs another thread of the host drawing at that moment. A
// private generator would be lock-free but lose the platform's sequence and
// the seeding that srand() gives every user of it.
inline int shared_rand() SILLAGE_NONBLOCKING {
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"
#endif
  return rand();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
}

// The host's sample rate at creation; 0 means audio is not set up yet.
inline float creation_samplerate(const void* owner) {
  float sr = sys_getsr();
  if (sr == 0) {
    pd_error(owner, "zero sampling rate - set to 44100");
    return 44100;
  }
  return sr;
}

}  // namespace sillage_pd
