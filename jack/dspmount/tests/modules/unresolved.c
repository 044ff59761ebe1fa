// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* Test module whose step calls a function nothing defines: it must be
 * refused at load time instead of ending the host from the audio thread. */
#include <dsp_host.h>
#include <stdio.h>

void sillage_missing_function(void);

uint64_t dsp_memreq(void) { return 8; }
int dsp_init(void *state) { (void)state; fprintf(stderr, "unresolved: dsp_init ran\n"); return 0; }
int dsp_step(dsp_host *h, uint32_t frames) { (void)h; (void)frames; sillage_missing_function(); return 0; }
