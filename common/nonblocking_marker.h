// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Marks what runs on an audio thread (a Pd perform routine, an LV2 run(), a
// JACK process callback): it must not allocate, lock, block or make a system
// call. clang checks the calls it can see (-Wfunction-effects) and the
// real-time sanitizer the rest while it runs (./build.sh rtcheck); other
// compilers see nothing. Compile-time only: every family includes it into
// its own deliverables.
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define SILLAGE_NONBLOCKING [[clang::nonblocking]]
#endif
#endif

#ifndef SILLAGE_NONBLOCKING
#define SILLAGE_NONBLOCKING
#define SILLAGE_UNSEEN_CALL(...) __VA_ARGS__
#else
// A call into code the compiler cannot see (a loaded module, a function
// pointer a host gave): only the sanitizer, at run time, can check it.
#define SILLAGE_UNSEEN_CALL(...)                                                        \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wfunction-effects\"") \
      __VA_ARGS__ _Pragma("clang diagnostic pop")
#define SILLAGE_HAVE_NONBLOCKING 1
#endif
