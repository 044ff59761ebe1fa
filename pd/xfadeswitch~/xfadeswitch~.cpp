// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// xfadeswitch~: passes one of N signal inputs to its outlet and, when
// "channel" picks another, crossfades from the old input to the new one with
// an equal-power (sine/cosine) curve over the fade time, so a switch never
// clicks. A fade starts from whatever input is current at that moment.
#include "sillage_pd.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const kName = "xfadeswitch~";
const int kMinInputs = 2;
const int kMaxInputs = 64;
const int kChunk = 64;

t_class* xfadeswitch_class;

struct t_xfadeswitch {
  t_object x_obj;
  t_float x_f;
  int inputs;           // N
  short current;        // input faded in (or selected)
  short previous;       // input faded out
  int counter;          // samples of the fade still to go; < 0: no fade
  int fade_len;         // samples, trunc(rate * fade_time)
  float fade_time;      // seconds
  float quarter_turn;   // pi/2 in single precision
  float rate;
  t_sample** in;        // the N input vectors of the current block
};

// Saturating, so that a huge fade time cannot overflow the sample count.
int fade_samples(float rate, float seconds) { return sillage_pd::trunc_int(rate * seconds); }

t_int* xfadeswitch_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_xfadeswitch* x = reinterpret_cast<t_xfadeswitch*>(w[1]);
  const int N = x->inputs;
  t_sample** in = x->in;
  for (int k = 0; k < N; k++) in[k] = reinterpret_cast<t_sample*>(w[2 + k]);
  t_sample* out = reinterpret_cast<t_sample*>(w[N + 2]);
  const int n = static_cast<int>(w[N + 3]);

  const t_sample* cur = in[x->current];
  const t_sample* prev = in[x->previous];
  const int len = x->fade_len;
  const float flen = static_cast<float>(len);
  const double quarter = x->quarter_turn;
  int counter = x->counter;

  // The fade's samples of this block (the counter runs down to 0), then a
  // copy. The fade goes in chunks so that the angles and the mix, which are
  // plain arithmetic, run as vector code around the one call per sample.
  const long long left = static_cast<long long>(counter) + 1;
  const int fading = left < n ? static_cast<int>(left) : n;
  float angle[kChunk], sine[kChunk], cosine[kChunk];
  int i = 0;
  while (i < fading) {
    const int m = fading - i < kChunk ? fading - i : kChunk;
    if (len == 0) {
      for (int j = 0; j < m; j++) angle[j] = static_cast<float>(quarter);
    } else {
      for (int j = 0; j < m; j++) {
        const float fraction = static_cast<float>(counter - j) / flen;
        angle[j] = static_cast<float>(quarter * (1.0 - static_cast<double>(fraction)));
      }
    }
    counter -= m;
    for (int j = 0; j < m; j++) sincosf(angle[j], &sine[j], &cosine[j]);
    // Both inputs are read before the output is written: it may share their memory.
    for (int j = 0; j < m; j++) {
      const float a = cur[i + j], b = prev[i + j];
      out[i + j] = sine[j] * a + cosine[j] * b;
    }
    i += m;
  }
  for (; i < n; i++) out[i] = cur[i];
  x->counter = counter;
  return w + N + 4;
}

void xfadeswitch_dsp(t_xfadeswitch* x, t_signal** sp) {
  const int N = x->inputs;
  const int words = N + 3;
  t_int* vec = static_cast<t_int*>(getbytes(sizeof(t_int) * words));
  if (!vec) {
    pd_error(x, "%s: out of memory", kName);
    return;
  }
  vec[0] = reinterpret_cast<t_int>(x);
  for (int k = 0; k <= N; k++) vec[1 + k] = reinterpret_cast<t_int>(sp[k]->s_vec);  // inputs, then output
  vec[N + 2] = static_cast<t_int>(sp[0]->s_n);
  dsp_addv(xfadeswitch_perform, words, vec);
  freebytes(vec, sizeof(t_int) * words);

  if (sp[0]->s_sr != x->rate) {
    x->rate = sp[0]->s_sr;
    x->counter = 0;
    x->fade_len = fade_samples(x->rate, x->fade_time);
  }
}

void xfadeswitch_channel(t_xfadeswitch* x, t_floatarg f) {
  const int k = sillage_pd::trunc_int(f);
  if (k < 0 || k >= x->inputs) {
    post("%s: channel %d out of range", kName, k);
    return;
  }
  if (k == x->current) return;
  x->previous = x->current;
  x->current = static_cast<short>(k);
  x->counter = x->fade_len;
}

void xfadeswitch_fadetime(t_xfadeswitch* x, t_floatarg f) {
  const float t = f / 1000;
  // Written so that NaN fails the test as well.
  if (!(static_cast<double>(t) >= 0.0001 && t <= 1000)) {
    pd_error(x, "fade time is constrained to 0.1 - 1000000, but you wanted %f", f);
    return;
  }
  x->fade_time = t;
  x->counter = 0;
  x->fade_len = fade_samples(x->rate, t);
}

// Inlet and outlet texts for hosts that ask; Pd does not.
[[maybe_unused]] void xfadeswitch_assist(t_xfadeswitch*, void*, long kind, long index, char* s) {
  if (kind == 1) {
    if (index == 0)
      snprintf(s, 60, "(signal/int) Input 0, Channel Number");
    else
      snprintf(s, 60, "(signal) Input %ld", index);
  } else if (kind == 2) {
    snprintf(s, 60, "(signal) Output");
  }
}

void xfadeswitch_dsp_free(t_xfadeswitch* x) {
  freebytes(x->in, sizeof(t_sample*) * x->inputs);
}

void* xfadeswitch_new(t_symbol*, int argc, t_atom* argv) {
  int inputs = 8;
  float fade_time = 0.05f;
  if (argc >= 1) {
    inputs = sillage_pd::trunc_int(atom_getfloatarg(0, argc, argv));
    if (inputs < kMinInputs || inputs > kMaxInputs) {
      pd_error(nullptr, "%s: %d is illegal number of inlets", kName, inputs);
      return nullptr;
    }
  }
  if (argc >= 2) fade_time = atom_getfloatarg(1, argc, argv) / 1000;

  t_sample** in = static_cast<t_sample**>(getbytes(sizeof(t_sample*) * inputs));
  if (!in) {
    pd_error(nullptr, "%s: out of memory", kName);
    return nullptr;
  }
  t_xfadeswitch* x = reinterpret_cast<t_xfadeswitch*>(pd_new(xfadeswitch_class));
  x->inputs = inputs;
  x->in = in;
  for (int k = 1; k < inputs; k++) inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("signal"), gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->rate = sillage_pd::creation_samplerate(x);
  if (!(fade_time > 0)) fade_time = 0.05f;
  x->fade_time = fade_time;
  x->fade_len = fade_samples(x->rate, fade_time);
  x->quarter_turn = 1.5707964f;
  x->current = 0;
  x->previous = 0;
  x->counter = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP xfadeswitch_tilde_setup(void) {
  xfadeswitch_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(xfadeswitch_new),
                                SILLAGE_METHOD(xfadeswitch_dsp_free), sizeof(t_xfadeswitch), 0,
                                A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(xfadeswitch_class, offsetof(t_xfadeswitch, x_f));
  class_addmethod(xfadeswitch_class, SILLAGE_METHOD(xfadeswitch_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(xfadeswitch_class, SILLAGE_METHOD(xfadeswitch_fadetime), gensym("fadetime"), A_FLOAT, A_NULL);
  class_addmethod(xfadeswitch_class, SILLAGE_METHOD(xfadeswitch_channel), gensym("channel"), A_FLOAT, A_NULL);
  sillage_pd::banner(xfadeswitch_class);
}
