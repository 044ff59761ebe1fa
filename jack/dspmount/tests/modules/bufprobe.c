// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* Test module: shows buffer 0 to the outside world.  Output 1 carries, per
 * cycle, the buffer's length in sample 0 and its first samples after that.
 * While control 0 is 1 it first writes i + 1 into every sample i; control 1
 * adds that many read passes over the buffer, to keep the audio thread busy
 * inside the module while a stress test reallocates around it. */
#include <dsp_host.h>

uint64_t dsp_memreq(void) { return sizeof(float); }
int dsp_init(void *state) { *(float *)state = 0.0f; return 0; }

int dsp_step(dsp_host *h, uint32_t frames) {
  const int32_t n = dsp_buffer_frames(h, 0);
  float *buf = dsp_buffer_data(h, 0);
  if (n > 0 && dsp_control(h, 0) == 1.0f)
    for (int32_t i = 0; i < n; ++i) buf[i] = (float)(i + 1);
  const int passes = (int)dsp_control(h, 1);
  float sum = 0.0f;
  for (int p = 0; p < passes; ++p)
    for (int32_t i = 0; i < n; ++i) sum += buf[i];
  *(float *)h->state = sum;
  float *out = h->out[0];
  out[0] = (float)n;
  for (uint32_t i = 1; i < frames && (int32_t)(i - 1) < n; ++i) out[i] = buf[i - 1];
  return 0;
}
