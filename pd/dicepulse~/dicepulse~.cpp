// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// dicepulse~: throws a die at every sample. With probability `odds` the
// sample carries a value drawn uniformly between `min` and `max`, otherwise
// it is 0: a sparse train of single-sample pulses of random height.
#include "sillage_pd.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kName = "dicepulse~";

t_class* dicepulse_class;

struct t_dicepulse {
  t_object x_obj;
  t_float x_f;
  short mute;
  float min;
  float max;
  float odds;
};

// One draw of the process-wide generator as a single-precision number in
// 0 .. 1; the conversion may round the largest draws up to exactly 1.0.
// It is the platform's rand(), also in the perform routine: see shared_rand().
inline float draw() { return static_cast<float>(sillage_pd::shared_rand()) * (1.0f / 2147483648.0f); }

t_int* dicepulse_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_dicepulse* x = reinterpret_cast<t_dicepulse*>(w[1]);
  t_sample* out = reinterpret_cast<t_sample*>(w[2]);
  const int n = static_cast<int>(w[3]);
  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 4;
  }
  const float lo = x->min;
  const float span = x->max - x->min;
  const float odds = x->odds;
  for (int i = 0; i < n; i++) {
    if (odds > draw())
      out[i] = draw() * span + lo;
    else
      out[i] = 0;
  }
  return w + 4;
}

void dicepulse_dsp(t_dicepulse* x, t_signal** sp) {
  // sp[0] is the unused main inlet, sp[1] the outlet.
  dsp_add(dicepulse_perform, 3, x, sp[1]->s_vec, static_cast<t_int>(sp[1]->s_n));
}

void dicepulse_mute(t_dicepulse* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }
void dicepulse_min(t_dicepulse* x, t_floatarg f) { x->min = f; }
void dicepulse_max(t_dicepulse* x, t_floatarg f) { x->max = f; }
void dicepulse_odds(t_dicepulse* x, t_floatarg f) { x->odds = f; }

void dicepulse_assist(t_dicepulse*, void*, int kind, int index, char* text) {
  if (kind == 1 && index == 0)
    strcpy(text, "(signal) Unused");
  else if (kind == 2)
    strcpy(text, "(signal) Triggers");
}

// The object owns no memory; the routine is registered all the same.
void dicepulse_free(t_dicepulse*) {}

void* dicepulse_new(t_symbol*, int argc, t_atom* argv) {
  t_dicepulse* x = reinterpret_cast<t_dicepulse*>(pd_new(dicepulse_class));
  outlet_new(&x->x_obj, gensym("signal"));
  x->mute = 0;
  x->min = atom_getfloatarg(0, argc, argv);
  x->max = atom_getfloatarg(1, argc, argv);
  x->odds = atom_getfloatarg(2, argc, argv);
  // Reseeds the generator every user of rand() in the process shares.
  srand(static_cast<unsigned>(time(nullptr)));
  return x;
}

}  // namespace

SILLAGE_PD_SETUP dicepulse_tilde_setup(void) {
  dicepulse_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(dicepulse_new),
                              SILLAGE_METHOD(dicepulse_free), sizeof(t_dicepulse), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(dicepulse_class, offsetof(t_dicepulse, x_f));
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_min), gensym("min"), A_FLOAT, A_NULL);
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_max), gensym("max"), A_FLOAT, A_NULL);
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_odds), gensym("odds"), A_FLOAT, A_NULL);
  class_addmethod(dicepulse_class, SILLAGE_METHOD(dicepulse_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(dicepulse_class);
}
