// SPDX-FileCopyrightText: The sillage developers
/* SPDX-License-Identifier: MIT */
/* Test module that overruns its cycle on request: when control 0 takes a
 * new value above 0, the next dsp_step sleeps that many seconds once.
 * Every output carries 1.0 otherwise, so a recorder can tell it runs. */
#include <dsp_host.h>
#include <time.h>

uint64_t dsp_memreq(void) { return sizeof(float); }
int dsp_init(void *state) { *(float *)state = 0.0f; return 0; }

int dsp_step(dsp_host *h, uint32_t frames) {
  float seconds = dsp_control(h, 0);
  if (seconds > 60.0f) seconds = 60.0f;
  float *slept = (float *)h->state;
  if (seconds > 0.0f && seconds != *slept) {
    *slept = seconds;
    struct timespec ts = {(time_t)seconds, (long)((seconds - (float)(time_t)seconds) * 1e9f)};
    nanosleep(&ts, 0);
  }
  for (int c = 0; c < h->channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) h->out[c][i] = 1.0f;
  return 0;
}
