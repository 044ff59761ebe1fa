// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/*
 * gain.c - an example dspmount module: every output is its input times
 * control 0, with the change of gain spread over one cycle so that moving
 * the control does not click.
 *
 *   cc -shared -fPIC -O2 gain.c -o gain.so
 *   oscsend localhost 57190 /g_load s "$PWD/gain.so"
 *   oscsend localhost 57190 /c_set if 0 0.5
 *
 * (add -I<prefix>/include when the collection is installed elsewhere than
 * /usr or /usr/local)
 */
#include <sillage/dsp_host.h>

struct gain_state {
  float gain; /* the gain reached at the end of the last cycle */
};

uint64_t dsp_memreq(void) { return sizeof(struct gain_state); }

int dsp_init(void *state) {
  ((struct gain_state *)state)->gain = 0.0f;
  return 0;
}

int dsp_step(dsp_host *h, uint32_t frames) {
  struct gain_state *s = (struct gain_state *)h->state;
  const float from = s->gain;
  const float to = h->n_controls > 0 ? dsp_control(h, 0) : 0.0f;
  for (int c = 0; c < h->channels; ++c) {
    const float *in = h->in[c];
    float *out = h->out[c];
    if (from == to) {
      for (uint32_t i = 0; i < frames; ++i) out[i] = in[i] * to;
    } else {
      for (uint32_t i = 0; i < frames; ++i)
        out[i] = in[i] * (from + (to - from) * (float)(i + 1) / (float)frames);
    }
  }
  s->gain = to;
  return 0;
}
