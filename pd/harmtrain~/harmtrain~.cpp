// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// harmtrain~: a band-limited pulse train by additive synthesis. Harmonic h
// of the fundamental (left inlet, Hz) is weighted by sin(pi * h * w), w the
// pulse width (right inlet, 0 to 1), and the sum of N harmonics is scaled by
// 1/N. Every sine, weights included, comes from one 16384-point table read
// without interpolation.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kName = "harmtrain~";
const int kTableSize = 16384;
const int kMaxHarmonics = 256;
const int kDefaultHarmonics = 8;

t_class* harmtrain_class;

struct t_harmtrain {
  t_object x_obj;
  t_float x_f;
  int harmonics;       // N
  float scale;         // 1/N
  float* table;        // one period of a sine
  float* phases;       // kMaxHarmonics slots, in table points, [0, kTableSize)
  float inc_scale;     // table points per sample per hertz
  float rate;
  short mute;
};

// A phase that left [0, kTableSize) brought back as the wrap loops would.
inline float wrap_phase(float p) { return sillage_pd::wrap_table_position(p, kTableSize); }

// Samples are worked through in chunks of this many, harmonic by harmonic.
const int kChunk = 64;

// Table index of the weight sin(pi * h * w), wa = w * 8192 with w in 0 ... 1:
// at most 256 * 8192, so the truncation is defined and the mask is the
// modulo of a non-negative index.
inline int weight_index(float hf, float wa) { return static_cast<int>(hf * wa) & (kTableSize - 1); }

// Four harmonics side by side, one per lane: their phases step, wrap and
// turn into table indices together.
typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));

// wrap_phase for four lanes without a call or a branch per lane: harmonics
// above the sample rate leave the table on every sample. The floor goes
// through the integers, exact while |p| / size < 2^31. From 2^45 on, p is a
// multiple of size, so the remainder is 0, as it is for NaN and infinities.
inline v4f wrap_four(v4f p) {
  const float size = static_cast<float>(kTableSize);
  const v4f sizes = {size, size, size, size};
  const v4f zero = {0, 0, 0, 0};
  const v4f t = p * (1.0f / size);
  v4f k = __builtin_convertvector(__builtin_convertvector(t, v4i), v4f);
  k = k > t ? k - 1.0f : k;
  v4f r = p - k * sizes;
  r = r >= sizes ? r - sizes : r;
  const float limit = size * 2147483648.0f;
  const v4i ordinary = (p < limit) & (p > -limit);  // false for NaN
  return ordinary ? r : zero;
}

// Adds harmonics h0 ... h0 + 4 * kGroups - 1 to the sums of one chunk.
// Harmonic by harmonic rather than sample by sample, each sum still
// receives its terms in harmonic order, as the definition adds them; but the
// sums no longer form one long chain of dependent additions. Two groups of
// four make two independent chains of phase steps, so that one group's wrap
// overlaps the other's. With kSteadyWidth the width is the same over the
// chunk, so each weight is looked up once.
template <int kGroups, bool kSteadyWidth>
void add_harmonics(t_harmtrain* x, int h0, const float* inc, const float* wa, float* sum, int m) {
  const float* table = x->table;
  const v4f size = {kTableSize, kTableSize, kTableSize, kTableSize};
  const v4f zero = {0, 0, 0, 0};
  v4f hf[kGroups], p[kGroups];
  float weight[kGroups][4];
  for (int j = 0; j < kGroups; j++) {
    for (int g = 0; g < 4; g++) {
      const int h = h0 + 4 * j + g;
      hf[j][g] = static_cast<float>(h);
      p[j][g] = x->phases[h - 1];
      weight[j][g] = table[weight_index(hf[j][g], wa[0])];
    }
  }
  for (int i = 0; i < m; i++) {
    float s = sum[i];
    for (int j = 0; j < kGroups; j++) {
      v4f q = p[j] + hf[j] * inc[i];
      const v4i outside = (q < zero) | (q >= size) | (q != q);
      if (outside[0] | outside[1] | outside[2] | outside[3]) q = wrap_four(q);
      p[j] = q;
      const v4i k = __builtin_convertvector(q, v4i);
      for (int g = 0; g < 4; g++) {
        const float wt = kSteadyWidth ? weight[j][g] : table[weight_index(hf[j][g], wa[i])];
        s += wt * table[k[g]];
      }
    }
    sum[i] = s;
  }
  for (int j = 0; j < kGroups; j++)
    for (int g = 0; g < 4; g++) x->phases[h0 + 4 * j + g - 1] = p[j][g];
}

template <int kGroups>
void add_harmonics(t_harmtrain* x, int h0, bool steady, const float* inc, const float* wa, float* sum, int m) {
  if (steady)
    add_harmonics<kGroups, true>(x, h0, inc, wa, sum, m);
  else
    add_harmonics<kGroups, false>(x, h0, inc, wa, sum, m);
}

// The same for one harmonic, for the last N modulo 4.
void add_harmonic(t_harmtrain* x, int h, const float* inc, const float* wa, float* sum, int m) {
  const float* table = x->table;
  const float size = static_cast<float>(kTableSize);
  const float hf = static_cast<float>(h);
  float p = x->phases[h - 1];
  for (int i = 0; i < m; i++) {
    p = p + hf * inc[i];
    if (!(p >= 0 && p < size)) p = wrap_phase(p);
    sum[i] += table[weight_index(hf, wa[i])] * table[static_cast<int>(p)];
  }
  x->phases[h - 1] = p;
}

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
  const float inc_scale = x->inc_scale;
  const float scale = x->scale;

  for (int start = 0; start < n; start += kChunk) {
    const int m = n - start < kChunk ? n - start : kChunk;
    // Inputs are read before any output is written: the output vector may
    // be the memory of either input.
    float inc[kChunk], wa[kChunk], sum[kChunk];
    for (int i = 0; i < m; i++) {
      float wd = width[start + i];
      if (!(wd >= 0)) wd = 0;  // NaN as well, so the weight index stays in the table
      if (wd > 1) wd = 1;
      inc[i] = freq[start + i] * inc_scale;
      wa[i] = wd * 8192.0f;
      sum[i] = 0;
    }
    bool steady = true;
    for (int i = 1; i < m; i++) steady = steady && wa[i] == wa[0];
    int h = 1;
    for (; h + 7 <= x->harmonics; h += 8) add_harmonics<2>(x, h, steady, inc, wa, sum, m);
    for (; h + 3 <= x->harmonics; h += 4) add_harmonics<1>(x, h, steady, inc, wa, sum, m);
    for (; h <= x->harmonics; h++) add_harmonic(x, h, inc, wa, sum, m);
    for (int i = 0; i < m; i++) out[start + i] = sum[i] * scale;
  }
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
  if (r != x->rate) {
    x->rate = r;
    x->inc_scale = kTableSize / r;
    for (int h = 0; h < kMaxHarmonics; h++) x->phases[h] = 0;
  }
  dsp_add(harmtrain_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void harmtrain_mute(t_harmtrain* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void harmtrain_harmonics(t_harmtrain* x, t_floatarg f) {
  if (!(f >= 2.0f && f <= 256.0f)) {  // NaN is out of bounds too
    pd_error(x, "harmonic count out of bounds");
    return;
  }
  x->harmonics = static_cast<int>(f);
  x->scale = 1.0f / x->harmonics;  // phases of dropped harmonics are kept
}

void harmtrain_assist(t_harmtrain*, void*, long kind, long index, char* text) {
  if (kind == 1 && index == 0) strcpy(text, "(signal/float) Frequency");
  if (kind == 1 && index == 1) strcpy(text, "(signal/float) Pulse Width");
  if (kind == 2 && index == 0) strcpy(text, "(signal) Output");
}

void harmtrain_free(t_harmtrain* x) {
  free(x->phases);
  free(x->table);
}

void* harmtrain_new(t_symbol*, int argc, t_atom* argv) {
  t_harmtrain* x = reinterpret_cast<t_harmtrain*>(pd_new(harmtrain_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
  outlet_new(&x->x_obj, gensym("signal"));

  x->rate = sys_getsr();
  if (x->rate == 0) {
    pd_error(x, "zero sampling rate, setting to 44100");
    x->rate = 44100;
  }
  // The first argument is the frequency the left inlet plays until a signal
  // or a float arrives there, as a user of any oscillator expects.
  x->x_f = atom_getfloatarg(0, argc, argv);
  x->harmonics = kDefaultHarmonics;
  if (argc >= 2) {
    int h = sillage_pd::trunc_int(atom_getfloatarg(1, argc, argv));
    if (h >= 1 && h <= kMaxHarmonics) {
      x->harmonics = h;
    } else {
      pd_error(x, "%d is an illegal number of components, setting to 8", h);
    }
  }
  x->scale = 1.0f / x->harmonics;
  x->inc_scale = kTableSize / x->rate;
  x->mute = 0;
  x->phases = static_cast<float*>(calloc(kMaxHarmonics, sizeof(float)));
  x->table = static_cast<float*>(malloc(kTableSize * sizeof(float)));
  if (!x->phases || !x->table) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with null blocks
    return nullptr;
  }
  sillage_pd::fill_sine_table(x->table, kTableSize);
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
