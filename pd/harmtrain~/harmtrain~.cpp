// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// harmtrain~: a band-limited pulse train by additive synthesis. Harmonic h
// of the fundamental (left inlet, Hz) is weighted by sin(pi * h * w), w the
// pulse width (right inlet, 0 to 1), and the sum of N harmonics is scaled by
// 1/N. Every sine, weights included, comes from one 16384-point table read
// without interpolation.
#include "sillage_pd.h"

#include <cstring>
#include <new>

#include "harmtrain_core.h"

namespace {

using sillage::HarmTrain;

const char* const kName = "harmtrain~";

t_class* harmtrain_class;

struct t_harmtrain {
  t_object x_obj;
  t_float x_f;
  HarmTrain osc;  // N and 1/N, sine table, phases, increment scale, rate
  short mute;
};

t_int* harmtrain_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_harmtrain* x = reinterpret_cast<t_harmtrain*>(w[1]);
  const t_sample* freq = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* width = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 6;
  }
  x->osc.process(freq, width, out, n);
  return w + 6;
}

void harmtrain_dsp(t_harmtrain* x, t_signal** sp) {
  const float r = sp[0]->s_sr;
  if (r == 0) {
    pd_error(x, "zero sampling rate");
    // The outlet's buffer is shared, so leave silence in it, not stale samples.
    dsp_add_zero(sp[2]->s_vec, sp[2]->s_n);
    return;
  }
  if (r != x->osc.rate()) x->osc.set_rate(r);  // every harmonic back to phase 0
  dsp_add(harmtrain_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void harmtrain_mute(t_harmtrain* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void harmtrain_harmonics(t_harmtrain* x, t_floatarg f) {
  if (!(f >= 2.0f && f <= 256.0f)) {  // NaN is out of bounds too
    pd_error(x, "harmonic count out of bounds");
    return;
  }
  x->osc.set_harmonics(static_cast<int>(f));  // phases of dropped harmonics are kept
}

void harmtrain_assist(t_harmtrain*, void*, long kind, long index, char* text) {
  if (kind == 1 && index == 0) strcpy(text, "(signal/float) Frequency");
  if (kind == 1 && index == 1) strcpy(text, "(signal/float) Pulse Width");
  if (kind == 2 && index == 0) strcpy(text, "(signal) Output");
}

void harmtrain_free(t_harmtrain* x) { x->osc.~HarmTrain(); }

void* harmtrain_new(t_symbol*, int argc, t_atom* argv) {
  t_harmtrain* x = reinterpret_cast<t_harmtrain*>(pd_new(harmtrain_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
  outlet_new(&x->x_obj, gensym("signal"));

  new (&x->osc) HarmTrain();
  float rate = sys_getsr();
  if (rate == 0) {
    pd_error(x, "zero sampling rate, setting to 44100");
    rate = 44100;
  }
  // The first argument is the frequency the left inlet plays until a signal
  // or a float arrives there, as a user of any oscillator expects.
  x->x_f = atom_getfloatarg(0, argc, argv);
  int harmonics = HarmTrain::kDefaultHarmonics;
  if (argc >= 2) {
    int h = sillage_pd::trunc_int(atom_getfloatarg(1, argc, argv));
    if (h >= 1 && h <= HarmTrain::kMaxHarmonics) {
      harmonics = h;
    } else {
      pd_error(x, "%d is an illegal number of components, setting to 8", h);
    }
  }
  x->mute = 0;
  if (!x->osc.init(rate, harmonics)) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with null blocks
    return nullptr;
  }
  return x;
}

}  // namespace

SILLAGE_PD_SETUP harmtrain_tilde_setup(void) {
  harmtrain_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(harmtrain_new),
                              SILLAGE_METHOD(harmtrain_free), sizeof(t_harmtrain), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(harmtrain_class, offsetof(t_harmtrain, x_f));
  // A_CANT: a "dsp" typed into a patch must not reach the method without its signals.
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_harmonics), gensym("harmonics"), A_FLOAT,
                  A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(harmtrain_class);
}
