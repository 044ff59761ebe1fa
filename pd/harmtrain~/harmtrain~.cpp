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

void fill_sine_table(float* table) {
  for (int k = 0; k < kTableSize; k++) {
    float x = static_cast<float>(k) * (1.0f / kTableSize);
    table[k] = static_cast<float>(std::sin(static_cast<double>(x) * 6.2831853072));
  }
}

// Brings a phase that left [0, kTableSize) back, with exactly the result of
// "while (p < 0) p += size; while (p >= size) p -= size;" wherever those
// loops end. Past them (infinite, NaN or so large that a subtraction no
// longer changes it) the remainder or 0 is used, so the loop always ends and
// the phase can never stay poisoned.
float wrap_phase(float p) {
  const float size = static_cast<float>(kTableSize);
  if (p >= size && p < 2 * size) return p - size;
  if (p < 0 && p >= -size) {
    p += size;  // may round up to size for a tiny negative phase
    return p >= size ? p - size : p;
  }
  if (!std::isfinite(p)) return 0;
  p = std::fmod(p, size);  // exact, as each subtraction of the loop was
  if (p < 0) p += size;
  if (p >= size) p -= size;
  return p;
}

t_int* harmtrain_perform(t_int* w) {
  t_harmtrain* x = reinterpret_cast<t_harmtrain*>(w[1]);
  const t_sample* freq = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* width = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    for (int i = 0; i < n; i++) out[i] = 0;
    return w + 6;
  }
  const float* table = x->table;
  float* phases = x->phases;
  const int harmonics = x->harmonics;
  const float inc_scale = x->inc_scale;
  const float scale = x->scale;
  const float size = static_cast<float>(kTableSize);

  for (int i = 0; i < n; i++) {
    float wd = width[i];
    if (!(wd >= 0)) wd = 0;  // NaN as well, so the weight index stays in the table
    if (wd > 1) wd = 1;
    const float inc = freq[i] * inc_scale;
    const float wa = wd * 8192.0f;
    float sum = 0;
    for (int h = 1; h <= harmonics; h++) {
      const float hf = static_cast<float>(h);
      // At most 256 * 8192, so the truncation is defined and the mask
      // is the modulo of a non-negative index.
      const int a = static_cast<int>(hf * wa) & (kTableSize - 1);
      float p = phases[h - 1] + hf * inc;
      if (!(p >= 0 && p < size)) p = wrap_phase(p);
      phases[h - 1] = p;
      sum += table[a] * table[static_cast<int>(p)];
    }
    out[i] = sum * scale;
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
  fill_sine_table(x->table);
  return x;
}

}  // namespace

SILLAGE_PD_SETUP harmtrain_tilde_setup(void) {
  harmtrain_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(harmtrain_new),
                              SILLAGE_METHOD(harmtrain_free), sizeof(t_harmtrain), 0, A_GIMME, A_NULL);
  CLASS_MAINSIGNALIN(harmtrain_class, t_harmtrain, x_f);
  // A_CANT: a "dsp" typed into a patch must not reach the method without its signals.
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_harmonics), gensym("harmonics"), A_FLOAT,
                  A_NULL);
  class_addmethod(harmtrain_class, SILLAGE_METHOD(harmtrain_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(harmtrain_class);
}
