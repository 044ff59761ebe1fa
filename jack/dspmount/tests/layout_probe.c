// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* The record's offsets as a C compiler lays it out: most modules are C. */
#include <stddef.h>

#include "dsp_host.h"

#define F(name) offsetof(dsp_host, name), sizeof(((dsp_host *)0)->name)

const size_t dsp_host_c_layout[] = {
    F(dsp_memreq), F(dsp_init),   F(dsp_step),    F(state),     F(active),      F(handle),  F(client),
    F(name),       F(in_ports),   F(out_ports),   F(channels),  F(n_controls),  F(n_buffers),
    F(sample_rate), F(in),        F(out),         F(controls),  F(buffers),     F(buffer_frames),
    F(quit),       sizeof(dsp_host)};
