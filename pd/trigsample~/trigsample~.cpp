// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// trigsample~: a sample-and-hold triggered by clicks (non-zero samples):
// the output holds the value of the latest click, across blocks.
#include "sillage_pd.h"

namespace {

const char* const kName = "trigsample~";

t_class* trigsample_class;

struct t_trigsample {
  t_object x_obj;
  t_float x_f;
  float held;
};

t_int* trigsample_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_trigsample* x = reinterpret_cast<t_trigsample*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);
  float held = x->held;
  for (int i = 0; i < n; i++) {
    const t_sample s = in[i];  // read first: input and output may share a vector
    if (sillage_pd::is_click(s)) held = s;
    out[i] = held;
  }
  x->held = held;
  return w + 5;
}

void trigsample_dsp(t_trigsample* x, t_signal** sp) {
  dsp_add(trigsample_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

void* trigsample_new(t_symbol*, int, t_atom*) {
  t_trigsample* x = reinterpret_cast<t_trigsample*>(pd_new(trigsample_class));
  outlet_new(&x->x_obj, gensym("signal"));
  x->held = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP trigsample_tilde_setup(void) {
  trigsample_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(trigsample_new), nullptr,
                               sizeof(t_trigsample), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(trigsample_class, offsetof(t_trigsample, x_f));
  class_addmethod(trigsample_class, SILLAGE_METHOD(trigsample_dsp), gensym("dsp"), A_CANT, A_NULL);
  sillage_pd::banner(trigsample_class);
}
