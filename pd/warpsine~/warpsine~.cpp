// warpsine~: a sine oscillator whose phase is bent by an exponential curve,
// W(phase) = (1 - e^(s * phase)) / (1 - e^s), before the sine is read, which
// makes a lopsided wave whose shape follows the slope factor s (right inlet).
// The sine comes from a 32768-point table read without interpolation.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kName = "warpsine~";
const int kTableSize = 32768;

t_class* warpsine_class;

struct t_warpsine {
  t_object x_obj;
  t_float x_f;
  float* table;    // one period of a sine
  float phase;     // 0 ... 1
  float period;    // 1 / rate
  float rate;
  short mute;
};

// The phase after "while (phase > 1) phase -= 1", for a phase that did not
// come back with one subtraction: the remainder, which is what the loop
// leaves wherever it ends (an integer phase stops at 1), and 0 for a phase
// that is infinite or NaN, so the loop cannot run forever nor the phase
// stay poisoned.
float wrap_phase(float phase) {
  if (!std::isfinite(phase)) return 0;
  float r = std::fmod(phase, 1.0f);
  return r == 0 ? 1.0f : r;
}

t_int* warpsine_perform(t_int* w) {
  t_warpsine* x = reinterpret_cast<t_warpsine*>(w[1]);
  const t_sample* freq = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* slope = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 6;
  }
  const float* table = x->table;
  const float period = x->period;
  const float size = static_cast<float>(kTableSize);
  float phase = x->phase;
  // e^s changes only with the slope, which is mostly constant over a block.
  float last_s = 0.000001f;
  double h = std::exp(static_cast<double>(last_s));

  for (int i = 0; i < n; i++) {
    float s = slope[i];
    if (s == 0) s = 0.000001f;  // keeps the quotient finite
    float inc = period * freq[i];
    if (inc < 0) inc = -inc;  // a negative frequency runs forward
    phase += inc;
    if (!(phase <= 1)) {
      if (phase < 2)
        phase -= 1;
      else
        phase = wrap_phase(phase);
    }
    const double g = std::exp(static_cast<double>(s * phase));
    if (s != last_s) {
      last_s = s;
      h = std::exp(static_cast<double>(s));
    }
    float p = static_cast<float>((1.0 - g) / (1.0 - h) * 32768.0);
    // Back into the table as the wrap loops would; 0 where they would not
    // end (an infinite or NaN position, from a slope beyond about 709.78 or
    // one that is not a number).
    if (!(p >= 0 && p < size)) p = sillage_pd::wrap_table_position(p, size);
    out[i] = table[static_cast<int>(p)];
  }
  x->phase = phase;
  return w + 6;
}

void warpsine_dsp(t_warpsine* x, t_signal** sp) {
  const float r = sp[0]->s_sr;
  if (r != x->rate) {
    if (r == 0) {
      pd_error(x, "zero sampling rate");
      // The outlet's buffer is shared, so leave silence in it, not stale samples.
      dsp_add_zero(sp[2]->s_vec, sp[2]->s_n);
      return;
    }
    x->rate = r;
    x->period = 1 / r;  // the phase stays where it was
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

void warpsine_dsp_free(t_warpsine* x) { free(x->table); }

void* warpsine_new(t_symbol*, int, t_atom*) {
  t_warpsine* x = reinterpret_cast<t_warpsine*>(pd_new(warpsine_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
  outlet_new(&x->x_obj, gensym("signal"));
  x->table = static_cast<float*>(malloc(kTableSize * sizeof(float)));
  if (!x->table) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  sillage_pd::fill_sine_table(x->table, kTableSize);
  x->phase = 0;
  x->mute = 0;
  x->rate = sys_getsr();
  if (x->rate == 0) x->rate = 44100;  // this object says nothing about it
  x->period = 1 / x->rate;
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
