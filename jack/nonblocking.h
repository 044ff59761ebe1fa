// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The real-time marker for the JACK process callbacks, with the JACK calls
// they make declared safe for clang's check.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include "nonblocking_marker.h"

#ifdef SILLAGE_HAVE_NONBLOCKING
// The JACK calls a callback makes, which JACK's documentation allows in the
// process thread; their declarations do not say so.
extern "C" {
void* jack_port_get_buffer(jack_port_t*, jack_nframes_t) SILLAGE_NONBLOCKING;
uint32_t jack_midi_get_event_count(void* port_buffer) SILLAGE_NONBLOCKING;
int jack_midi_event_get(jack_midi_event_t* event, void* port_buffer, uint32_t event_index) SILLAGE_NONBLOCKING;
size_t jack_ringbuffer_write(jack_ringbuffer_t* rb, const char* src, size_t cnt) SILLAGE_NONBLOCKING;
size_t jack_ringbuffer_write_space(const jack_ringbuffer_t* rb) SILLAGE_NONBLOCKING;
}
#endif
