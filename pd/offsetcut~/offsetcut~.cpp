// offsetcut~: removes a constant offset and subsonic content with a
// sixth-order high-pass filter, three fixed second-order sections in series
// and a fixed gain. The coefficients do not depend on the sample rate, so
// the cut-off moves with it (about 9.2 Hz at 44100 Hz).
#include "sillage_pd.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const char* const kName = "offsetcut~";
const int kMaxSections = 20;
const int kSections = 3;

t_class* offsetcut_class;

struct t_offsetcut {
  t_object x_obj;
  t_float x_f;
  float x1[kMaxSections], x2[kMaxSections];  // previous inputs of each section
  float y1[kMaxSections], y2[kMaxSections];  // previous outputs of each section
  float b1[kMaxSections], b2[kMaxSections];  // feed-forward; the current input's is 1
  float a1[kMaxSections], a2[kMaxSections];  // feedback
  int sections;
  float gain;
};

// Coefficients as single-precision bit patterns, so that no decimal
// rounding can shift them: b1, b2, a1, a2 of each section, then the gain.
const uint32_t kCoefficientBits[kSections][4] = {
    {0xBFFFFFFC, 0x3F800000, 0xBFFFF781, 0x3F7FEF20},
    {0xBFFFFFFD, 0x3F800000, 0xBFFFD9D6, 0x3F7FB3D8},
    {0xC0000000, 0x3F800000, 0xBFFF7A5E, 0x3F7EF51F},
};
const uint32_t kGainBits = 0x3F7F4BFE;

float from_bits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Run once per block. The state decays into subnormal numbers once the
// input falls silent, and each operation on one can cost a hundred cycles
// where the host does not flush them; a subnormal state is below anything
// audible, so it becomes 0. A state that is no longer finite (an infinite or
// NaN input, or an overflow) would poison every later output: the filter
// starts again from rest.
void settle_state(t_offsetcut* x) {
  bool finite = true;
  float* states[4] = {x->x1, x->x2, x->y1, x->y2};
  for (float* s : states) {
    for (int j = 0; j < x->sections; j++) {
      const float v = s[j];
      if (!std::isfinite(v))
        finite = false;
      else if (v != 0 && std::fabs(v) < FLT_MIN)
        s[j] = 0;
    }
  }
  if (!finite) {
    for (float* s : states)
      for (int j = 0; j < x->sections; j++) s[j] = 0;
  }
}

t_int* offsetcut_perform(t_int* w) {
  t_offsetcut* x = reinterpret_cast<t_offsetcut*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);
  const float gain = x->gain;

  // The section count is fixed at creation; working on local copies lets
  // the compiler keep the whole filter in registers (the output vector
  // could otherwise alias the record).
  float x1[kSections], x2[kSections], y1[kSections], y2[kSections];
  float b1[kSections], b2[kSections], a1[kSections], a2[kSections];
  for (int j = 0; j < kSections; j++) {
    x1[j] = x->x1[j], x2[j] = x->x2[j], y1[j] = x->y1[j], y2[j] = x->y2[j];
    b1[j] = x->b1[j], b2[j] = x->b2[j], a1[j] = x->a1[j], a2[j] = x->a2[j];
  }
  for (int i = 0; i < n; i++) {
    float v = in[i];
    for (int j = 0; j < kSections; j++) {
      const float y = ((b1[j] * x1[j] + v) + b2[j] * x2[j]) - a1[j] * y1[j] - a2[j] * y2[j];
      x2[j] = x1[j];
      x1[j] = v;
      y2[j] = y1[j];
      y1[j] = y;
      v = y;
    }
    out[i] = v * gain;
  }
  for (int j = 0; j < kSections; j++) {
    x->x1[j] = x1[j], x->x2[j] = x2[j], x->y1[j] = y1[j], x->y2[j] = y2[j];
  }
  settle_state(x);
  return w + 5;
}

void offsetcut_dsp(t_offsetcut* x, t_signal** sp) {
  dsp_add(offsetcut_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

void offsetcut_assist(t_offsetcut*, void*, long kind, long index, char* text) {
  if (kind == 1 && index == 0) strcpy(text, "(signal) Input");
  if (kind == 2 && index == 0) strcpy(text, "(signal) Output");
}

void* offsetcut_new(t_symbol*) {
  t_offsetcut* x = reinterpret_cast<t_offsetcut*>(pd_new(offsetcut_class));
  outlet_new(&x->x_obj, gensym("signal"));
  // pd_new leaves the record zeroed: every state starts at rest.
  x->sections = kSections;
  for (int j = 0; j < kSections; j++) {
    x->b1[j] = from_bits(kCoefficientBits[j][0]);
    x->b2[j] = from_bits(kCoefficientBits[j][1]);
    x->a1[j] = from_bits(kCoefficientBits[j][2]);
    x->a2[j] = from_bits(kCoefficientBits[j][3]);
  }
  x->gain = from_bits(kGainBits);
  return x;
}

}  // namespace

SILLAGE_PD_SETUP offsetcut_tilde_setup(void) {
  offsetcut_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(offsetcut_new), nullptr, sizeof(t_offsetcut),
                              0, A_DEFSYM, A_NULL);
  sillage_pd::main_signal_inlet(offsetcut_class, offsetof(t_offsetcut, x_f));
  class_addmethod(offsetcut_class, SILLAGE_METHOD(offsetcut_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(offsetcut_class, SILLAGE_METHOD(offsetcut_assist), gensym("assist"), A_CANT, A_NULL);
  sillage_pd::banner(offsetcut_class);
}
