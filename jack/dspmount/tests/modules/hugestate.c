// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* Test module asking for more state memory than any machine has. */
#include <stdint.h>
#include <stdio.h>

struct dsp_host;
uint64_t dsp_memreq(void) { return UINT64_C(1) << 62; }
int dsp_init(void *state) { (void)state; fprintf(stderr, "hugestate: dsp_init ran\n"); return 0; }
int dsp_step(struct dsp_host *h, uint32_t frames) { (void)h; (void)frames; fprintf(stderr, "hugestate: dsp_step ran\n"); return 0; }
