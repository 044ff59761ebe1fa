// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// channel~: treats each input block as a vector of values and outputs the
// one at the chosen position as a constant for the whole block.
#include "sillage_pd.h"

#include <cstdio>

namespace {

const char* const kName = "channel~";

t_class* channel_class;

struct t_channel {
  t_object x_obj;
  t_float x_f;
  int position;
};

t_int* channel_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_channel* x = reinterpret_cast<t_channel*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);
  const int k = x->position;
  // Read before writing: input and output may share memory. Outside the
  // block the output is silence, never whatever the buffer held before.
  const t_sample v = (k >= 0 && k < n) ? in[k] : 0;
  for (int j = 0; j < n; j++) out[j] = v;
  return w + 5;
}

void channel_dsp(t_channel* x, t_signal** sp) {
  dsp_add(channel_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

// The rule of "channel" for an integer, for hosts that send ints; Pd sends floats.
[[maybe_unused]] void channel_int(t_channel* x, long n) {
  if (n >= 0) x->position = n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

void channel_channel(t_channel* x, t_floatarg f) {
  if (f >= 0) x->position = sillage_pd::trunc_int(f);
}

// Inlet and outlet texts for hosts that ask; Pd does not.
[[maybe_unused]] void channel_assist(t_channel*, void*, long kind, long index, char* s) {
  if (kind == 1)
    snprintf(s, 60, "%s", index == 0 ? "(signal) Input" : "(int) Channel Number");
  else if (kind == 2)
    snprintf(s, 60, "(signal) Channel Value");
}

void* channel_new(t_symbol*, int argc, t_atom* argv) {
  t_channel* x = reinterpret_cast<t_channel*>(pd_new(channel_class));
  x->position = sillage_pd::trunc_int(atom_getfloatarg(0, argc, argv));
  outlet_new(&x->x_obj, gensym("signal"));
  return x;
}

}  // namespace

SILLAGE_PD_SETUP channel_tilde_setup(void) {
  channel_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(channel_new), nullptr,
                            sizeof(t_channel), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(channel_class, offsetof(t_channel, x_f));
  class_addmethod(channel_class, SILLAGE_METHOD(channel_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(channel_class, SILLAGE_METHOD(channel_channel), gensym("channel"), A_FLOAT, A_NULL);
  sillage_pd::banner(channel_class);
}
