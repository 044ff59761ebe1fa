// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* Test module without dsp_step: must be refused before any of it runs. */
#include <stdint.h>
#include <stdio.h>

uint64_t dsp_memreq(void) { fprintf(stderr, "noentry: dsp_memreq ran\n"); return 8; }
int dsp_init(void *state) { (void)state; fprintf(stderr, "noentry: dsp_init ran\n"); return 0; }
