// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// curvemap~: a waveshaper whose transfer function is a weighted sum of
// Chebyshev polynomials, so that a full-scale cosine at the input makes
// harmonic k in proportion to weight k. The function is sampled into a
// 65536-point table scaled to span -1 ... 1 and read without interpolation.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kName = "curvemap~";
const int kTableSize = 65536;
const int kMaxWeights = 256;

t_class* curvemap_class;

struct t_curvemap {
  t_object x_obj;
  t_float x_f;
  int length;          // L, table points
  float* transfer;     // read by the perform routine
  float* build;        // where a new function is made before it is copied
  int weight_count;
  float* weights;      // kMaxWeights slots; weight k belongs to T_k
  short mute;
};

// Sums the polynomials of positive weight, scales the sum to -1 ... 1 and
// takes it into use; a flat sum, or one that overflowed, keeps the previous
// function.
void update_curvemap_function(t_curvemap* x) {
  const int L = x->length;
  float* b = x->build;
  // Point by point, each acos once for every order; each point still sums
  // its orders lowest first, so the table is the same as order by order.
  for (int j = 0; j < L; j++) {
    const float q = static_cast<float>(j) / static_cast<float>(L);
    const float xj = static_cast<float>(static_cast<double>(q) * 2.0 - 1.0);
    const double angle = std::acos(static_cast<double>(xj));
    float sum = 0;
    for (int k = 0; k < x->weight_count; k++) {
      const float w = x->weights[k];
      if (!(w > 0)) continue;  // 0, negative (and NaN) weights are skipped
      const double t = std::cos(static_cast<double>(static_cast<float>(k)) * angle);
      sum = static_cast<float>(static_cast<double>(w) * t + static_cast<double>(sum));
    }
    b[j] = sum;
  }
  float max = -1, min = 1;
  bool finite = true;
  for (int j = 0; j < L; j++) {
    if (b[j] > max) max = b[j];
    if (b[j] < min) min = b[j];
    finite = finite && std::isfinite(b[j]);
  }
  const float range = max - min;
  // Weights such as 1e39 (read as infinity) or 2e38 2e38 overflow the sum,
  // and a span beyond the float range overflows the scaling: either would
  // make a table of NaN that no later input could leave.
  if (!finite || !std::isfinite(range)) {
    post("%s: weights too large, previous function kept", kName);
    return;
  }
  if (range == 0) {
    post("all zero function - watch out!");
    return;
  }
  for (int j = 0; j < L; j++) {
    const float unit = (b[j] - min) / range;
    b[j] = static_cast<float>(static_cast<double>(unit) * 2.0 - 1.0);
  }
  memcpy(x->transfer, b, sizeof(float) * static_cast<size_t>(L));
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
  const float* table = x->transfer;
  const double last = static_cast<double>(static_cast<float>(x->length - 1));
  for (int i = 0; i < n; i++) {
    const float v = in[i];
    double p;
    if (v > 1)
      p = 1.0;
    else if (v >= -1)
      p = (static_cast<double>(v) + 1.0) * 0.5;
    else
      p = 0.0;  // below -1, and NaN, which has no place of its own
    out[i] = table[static_cast<int>(p * last)];
  }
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
  free(x->transfer);
  free(x->build);
  free(x->weights);
}

void* curvemap_new(t_symbol*, int, t_atom*) {
  t_curvemap* x = reinterpret_cast<t_curvemap*>(pd_new(curvemap_class));
  outlet_new(&x->x_obj, gensym("signal"));
  x->length = kTableSize;
  x->transfer = static_cast<float*>(calloc(kTableSize, sizeof(float)));
  x->build = static_cast<float*>(calloc(kTableSize, sizeof(float)));
  x->weights = static_cast<float*>(calloc(kMaxWeights, sizeof(float)));
  if (!x->transfer || !x->build || !x->weights) {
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
