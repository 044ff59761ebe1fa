// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// grainshift~: a granular pitch shifter. The input is kept in a circular
// record four grains long; three grains a third of a window apart read it at
// the speed given by the right inlet, each weighted by a raised-cosine window
// of N samples, and each restarts at the newest input when its window ends.
#include "sillage_pd.h"

#include <new>

#include "grainshift_core.h"

namespace {

using sillage::GrainShift;

const char* const kName = "grainshift~";

t_class* grainshift_class;

struct t_grainshift {
  t_object x_obj;
  t_float x_f;
  GrainShift shifter;  // record, window, grains
  short mute;
};

t_int* grainshift_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_grainshift* x = reinterpret_cast<t_grainshift*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* incr = reinterpret_cast<t_sample*>(w[3]);
  t_sample* out = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 6;
  }
  x->shifter.process(in, incr, out, n);
  return w + 6;
}

void grainshift_dsp(t_grainshift* x, t_signal** sp) {
  dsp_add(grainshift_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void grainshift_mute(t_grainshift* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void grainshift_dsp_free(t_grainshift* x) { x->shifter.~GrainShift(); }

void* grainshift_new(t_floatarg arg) {
  // Arguments that truncate to no sample at all (0 < arg < 1) get the
  // default like the other non-positive ones.
  long long N =
      (arg >= 1) ? static_cast<long long>(arg > 1e18f ? 1e18f : arg) : GrainShift::kDefaultGrain;
  if (N > GrainShift::kMaxGrain) {
    pd_error(nullptr, "%s: grain length %g is too long, set to %lld", kName, static_cast<double>(arg),
             GrainShift::kMaxGrain);
    N = GrainShift::kMaxGrain;
  }
  t_grainshift* x = reinterpret_cast<t_grainshift*>(pd_new(grainshift_class));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("signal"), gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  new (&x->shifter) GrainShift();
  if (!x->shifter.init(N)) {
    pd_error(x, "%s: out of memory for a grain of %lld samples", kName, N);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with a null block
    return nullptr;
  }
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
