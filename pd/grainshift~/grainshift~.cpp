// grainshift~: a granular pitch shifter. The input is kept in a circular
// record four grains long; three grains a third of a window apart read it at
// the speed given by the right inlet, each weighted by a raised-cosine window
// of N samples, and each restarts at the newest input when its window ends.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>

namespace {

const char* const kName = "grainshift~";
const long long kDefaultGrain = 2048;

// Read positions are floats: from 2^23 on a step of 0.5 (what every
// increment at or below 0 stands for) no longer moves them, so the record
// (4 N) stays below that.
const long long kMaxGrain = 1 << 21;

t_class* grainshift_class;

struct Grain {
  long long index;  // window index, 0 .. N-1
  float pos;        // read position in the record, 0 <= pos < M
};

struct t_grainshift {
  t_object x_obj;
  t_float x_f;
  long long N;
  long long M;         // 4 N
  float* record;
  long long W;         // write counter, 0 .. M; M addresses slot 0
  float* window;
  Grain grains[3];
  float last_increment;
  short mute;
};

// p minus M until it is below M. The loop is the arithmetic the positions are
// defined by; a position many records past the end (a huge increment) is
// brought back in one exact step instead, so no value can keep the loop going.
inline float wrap_position(float p, float fm) {
  if (p < 64 * fm) {
    while (p >= fm) p -= fm;
    return p;
  }
  return std::fmod(p, fm);
}

t_int* grainshift_perform(t_int* w) {
  t_grainshift* x = reinterpret_cast<t_grainshift*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* incr = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 6;
  }

  float* record = x->record;
  const float* window = x->window;
  const long long N = x->N;
  const long long M = x->M;
  const float fm = static_cast<float>(M);
  long long W = x->W;
  Grain* grains = x->grains;
  float r = x->last_increment;

  for (int i = 0; i < n; i++) {
    const float input = in[i];  // read first: the output may share the input's memory
    r = incr[i];
    // Zero and below act as 0.5; so does anything that is not a finite
    // number, which would leave the grains' positions for good.
    if (!(r > 0) || std::isinf(r)) r = 0.5f;
    const long long s = (W < M) ? W : 0;
    record[s] = input;
    float sum = 0;
    for (int j = 0; j < 3; j++) {
      Grain& gr = grains[j];
      const float p = gr.pos;
      const float f = std::floor(p);
      long long i0 = static_cast<long long>(f);
      while (i0 >= M) i0 -= M;
      long long i1 = static_cast<long long>(f) + 1;
      while (i1 >= M) i1 -= M;
      const float g = record[i0] + (record[i1] - record[i0]) * (p - f);
      const float base = (gr.index + 1 < N) ? p : static_cast<float>(s);
      gr.pos = wrap_position(base + r, fm);
      const float weighted = g * window[gr.index];
      sum = (j == 0) ? weighted : sum + weighted;
    }
    out[i] = sum;
    W = (W < M) ? W + 1 : 1;
    for (int j = 0; j < 3; j++) grains[j].index = (grains[j].index + 1 < N) ? grains[j].index + 1 : 0;
  }
  x->W = W;
  x->last_increment = r;
  return w + 6;
}

void grainshift_dsp(t_grainshift* x, t_signal** sp) {
  dsp_add(grainshift_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void grainshift_mute(t_grainshift* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void grainshift_dsp_free(t_grainshift* x) {
  free(x->record);
  free(x->window);
}

void* grainshift_new(t_floatarg arg) {
  // Arguments that truncate to no sample at all (0 < arg < 1) get the
  // default like the other non-positive ones.
  long long N = (arg >= 1) ? static_cast<long long>(arg > 1e18f ? 1e18f : arg) : kDefaultGrain;
  if (N > kMaxGrain) {
    pd_error(nullptr, "%s: grain length %g is too long, set to %lld", kName, static_cast<double>(arg),
             kMaxGrain);
    N = kMaxGrain;
  }
  t_grainshift* x = reinterpret_cast<t_grainshift*>(pd_new(grainshift_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("signal"), gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->N = N;
  x->M = 4 * N;
  x->record = static_cast<float*>(calloc(static_cast<size_t>(x->M), sizeof(float)));
  x->window = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(N)));
  if (!x->record || !x->window) {
    pd_error(x, "%s: out of memory for a grain of %lld samples", kName, N);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with a null block
    return nullptr;
  }
  const float fn = static_cast<float>(N);
  for (long long k = 0; k < N; k++) {
    const float t = static_cast<float>(k) / fn;
    x->window[k] = static_cast<float>(0.5 - 0.5 * cos(6.2831853072 * static_cast<double>(t)));
  }
  const double third = static_cast<double>(N) / 3.0;
  const double two_thirds = 2.0 * static_cast<double>(N) / 3.0;
  x->grains[0] = {0, 0.0f};
  x->grains[1] = {static_cast<long long>(third), static_cast<float>(third)};
  x->grains[2] = {static_cast<long long>(two_thirds), static_cast<float>(two_thirds)};
  x->W = 0;
  x->last_increment = 0.5f;
  x->mute = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP grainshift_tilde_setup(void) {
  grainshift_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(grainshift_new),
                               SILLAGE_METHOD(grainshift_dsp_free), sizeof(t_grainshift), 0, A_FLOAT,
                               A_NULL);
  sillage_pd::main_signal_inlet(grainshift_class, offsetof(t_grainshift, x_f));
  class_addmethod(grainshift_class, SILLAGE_METHOD(grainshift_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(grainshift_class, SILLAGE_METHOD(grainshift_mute), gensym("mute"), A_FLOAT, A_NULL);
  sillage_pd::banner(grainshift_class);
}
