// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Marks a JACK process callback: it must not allocate, lock, block or make a
// system call. clang checks the calls it can see (-Wfunction-effects) and
// the real-time sanitizer the rest while the callback runs (./build.sh
// rtcheck); other compilers see nothing.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define SILLAGE_NONBLOCKING [[clang::nonblocking]]
#endif
#endif

#ifndef SILLAGE_NONBLOCKING
#define SILLAGE_NONBLOCKING
#define SILLAGE_UNSEEN_CALL(...) __VA_ARGS__
#else
// The JACK calls a callback makes, which JACK's documentation allows in the
// process thread; their declarations do not say so.
extern "C" {
void* jack_port_get_buffer(jack_port_t*, jack_nframes_t) SILLAGE_NONBLOCKING;
uint32_t jack_midi_get_event_count(void* port_buffer) SILLAGE_NONBLOCKING;
int jack_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t event_index) SILLAGE_NONBLOCKING;
size_t jack_ringbuffer_write(jack_ringbuffer_t* rb, const char* src, size_t cnt) SILLAGE_NONBLOCKING;
size_t jack_ringbuffer_write_space(const jack_ringbuffer_t* rb) SILLAGE_NONBLOCKING;
}
// A call into code the compiler cannot see (a loaded module): only the
// sanitizer, at run time, can check it.
#define SILLAGE_UNSEEN_CALL(...)                                                        \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wfunction-effects\"") \
      __VA_ARGS__ _Pragma("clang diagnostic pop")
#endif
