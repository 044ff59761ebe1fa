// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// curvemap~: a waveshaper whose transfer function is a weighted sum of
// Chebyshev polynomials, so that a full-scale cosine at the input makes
// harmonic k in proportion to weight k. The function is sampled into a
// 65536-point table scaled to span -1 ... 1 and read without interpolation.
#include "sillage_pd.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "curvemap_core.h"

namespace {

using sillage::CurveMap;

const char* const kName = "curvemap~";
const int kMaxWeights = CurveMap::kMaxWeights;

t_class* curvemap_class;

struct t_curvemap {
  t_object x_obj;
  t_float x_f;
  CurveMap shaper;     // the function in use and the table a new one is made in
  int weight_count;
  float* weights;      // kMaxWeights slots; weight k belongs to T_k
  short mute;
};

// Sums the polynomials of positive weight, scales the sum to -1 ... 1 and
// takes it into use; a flat sum, or one that overflowed, keeps the previous
// function.
void update_curvemap_function(t_curvemap* x) {
  switch (x->shaper.update(x->weights, x->weight_count)) {
    case CurveMap::Build::kMade:
      break;
    case CurveMap::Build::kTooLarge:
      post("%s: weights too large, previous function kept", kName);
      break;
    case CurveMap::Build::kFlat:
      post("all zero function - watch out!");
      break;
  }
}

t_int* curvemap_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_curvemap* x = reinterpret_cast<t_curvemap*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 5;
  }
  x->shaper.process(in, out, n);
  return w + 5;
}

void curvemap_dsp(t_curvemap* x, t_signal** sp) {
  dsp_add(curvemap_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

void curvemap_mute(t_curvemap* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void curvemap_list(t_curvemap* x, t_symbol*, int argc, t_atom* argv) {
  int count = 0, dropped = 0;
  for (int i = 0; i < argc; i++) {
    if (argv[i].a_type != A_FLOAT) continue;  // symbols take no slot
    if (count == kMaxWeights) {
      dropped++;
      continue;
    }
    x->weights[count++] = atom_getfloat(&argv[i]);
  }
  if (dropped)
    pd_error(x, "%s: only %d weights are used, %d ignored", kName, kMaxWeights, dropped);
  x->weight_count = count;
  update_curvemap_function(x);
}

void curvemap_assist(t_curvemap*, void*, long kind, long index, char* text) {
  if (kind == 1 && index == 0) strcpy(text, "(signal) Input");
  if (kind == 2 && index == 0) strcpy(text, "(signal) Output");
}

void curvemap_free(t_curvemap* x) {
  x->shaper.~CurveMap();
  free(x->weights);
}

void* curvemap_new(t_symbol*, int, t_atom*) {
  t_curvemap* x = reinterpret_cast<t_curvemap*>(pd_new(curvemap_class));
  outlet_new(&x->x_obj, gensym("signal"));
  new (&x->shaper) CurveMap();
  x->weights = static_cast<float*>(calloc(kMaxWeights, sizeof(float)));
  if (!x->shaper.init() || !x->weights) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with null blocks
    return nullptr;
  }
  const float initial[4] = {0, 0.33f, 0.33f, 0.33f};
  for (int k = 0; k < 4; k++) x->weights[k] = initial[k];
  x->weight_count = 4;
  x->mute = 0;
  update_curvemap_function(x);
  return x;
}

}  // namespace

SILLAGE_PD_SETUP curvemap_tilde_setup(void) {
  curvemap_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(curvemap_new), SILLAGE_METHOD(curvemap_free),
                             sizeof(t_curvemap), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(curvemap_class, offsetof(t_curvemap, x_f));
  class_addmethod(curvemap_class, SILLAGE_METHOD(curvemap_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(curvemap_class, SILLAGE_METHOD(curvemap_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(curvemap_class, SILLAGE_METHOD(curvemap_list), gensym("list"), A_GIMME, A_NULL);
  class_addmethod(curvemap_class, SILLAGE_METHOD(curvemap_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(curvemap_class);
}
