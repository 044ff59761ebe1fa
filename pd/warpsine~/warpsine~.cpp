// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// warpsine~: a sine oscillator whose phase is bent by an exponential curve,
// W(phase) = (1 - e^(s * phase)) / (1 - e^s), before the sine is read, which
// makes a lopsided wave whose shape follows the slope factor s (right inlet).
// The sine comes from a 32768-point table read without interpolation.
#include "sillage_pd.h"

#include <cstring>
#include <new>

#include "warpsine_core.h"

namespace {

const char* const kName = "warpsine~";

t_class* warpsine_class;

struct t_warpsine {
  t_object x_obj;
  t_float x_f;
  sillage::WarpSine osc;  // table, phase, sample period and rate
  short mute;
};

t_int* warpsine_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_warpsine* x = reinterpret_cast<t_warpsine*>(w[1]);
  const t_sample* freq = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* slope = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 6;
  }
  x->osc.process(freq, slope, out, n);
  return w + 6;
}

void warpsine_dsp(t_warpsine* x, t_signal** sp) {
  const float r = sp[0]->s_sr;
  if (r != x->osc.rate()) {
    if (r == 0) {
      pd_error(x, "zero sampling rate");
      // The outlet's buffer is shared, so leave silence in it, not stale samples.
      dsp_add_zero(sp[2]->s_vec, sp[2]->s_n);
      return;
    }
    x->osc.set_rate(r);  // the phase stays where it was
  }
  dsp_add(warpsine_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void warpsine_mute(t_warpsine* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void warpsine_assist(t_warpsine*, void*, long kind, long index, char* text) {
  if (kind == 1 && index == 0) strcpy(text, "(signal/float) Frequency ");
  if (kind == 1 && index == 1) strcpy(text, "(signal/float) Slope Factor ");
  if (kind == 2 && index == 0) strcpy(text, "(signal) Output ");
}

void warpsine_dsp_free(t_warpsine* x) { x->osc.~WarpSine(); }

void* warpsine_new(t_symbol*, int, t_atom*) {
  t_warpsine* x = reinterpret_cast<t_warpsine*>(pd_new(warpsine_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
  outlet_new(&x->x_obj, gensym("signal"));
  float rate = sys_getsr();
  if (rate == 0) rate = 44100;  // this object says nothing about it
  new (&x->osc) sillage::WarpSine();
  if (!x->osc.init(rate)) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  x->mute = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP warpsine_tilde_setup(void) {
  warpsine_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(warpsine_new),
                             SILLAGE_METHOD(warpsine_dsp_free), sizeof(t_warpsine), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(warpsine_class, offsetof(t_warpsine, x_f));
  // A_CANT: a "dsp" typed into a patch must not reach the method without its signals.
  class_addmethod(warpsine_class, SILLAGE_METHOD(warpsine_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(warpsine_class, SILLAGE_METHOD(warpsine_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(warpsine_class, SILLAGE_METHOD(warpsine_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(warpsine_class);
}
