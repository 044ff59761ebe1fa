// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// trigevent~: sends one bang for each block that holds a click (a non-zero
// sample). The perform routine only counts the block and arms a clock; the
// bangs leave in message time, after the DSP tick.
#include "sillage_pd.h"

namespace {

const char* const kName = "trigevent~";

t_class* trigevent_class;

struct t_trigevent {
  t_object x_obj;
  t_float x_f;
  t_outlet* out;
  t_clock* clock;
  // Blocks with a click waiting for the tick: a subpatch with a block
  // smaller than 64 runs several blocks per tick.
  int pending;
};

// The instance whose tick is sending, and whether what it sent deleted it.
// Ticks run one at a time from the scheduler, never inside one another.
t_trigevent* sender;
bool sender_freed;

void trigevent_tick(t_trigevent* x) {
  const int count = x->pending;
  x->pending = 0;
  // What a bang sets off may delete this object: stop sending then.
  sender = x;
  sender_freed = false;
  for (int i = 0; i < count && !sender_freed; i++) outlet_bang(x->out);
  sender = nullptr;
}

t_int* trigevent_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_trigevent* x = reinterpret_cast<t_trigevent*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const int n = static_cast<int>(w[3]);
  // One click is enough: the block gives one bang however many it holds.
  for (int i = 0; i < n; i++) {
    if (sillage_pd::is_click(in[i])) {
      if (x->pending < INT_MAX) x->pending++;
      // Re-arming a set clock only moves it: one tick sends every block's bang.
      clock_delay(x->clock, 0);
      break;
    }
  }
  return w + 4;
}

void trigevent_dsp(t_trigevent* x, t_signal** sp) {
  dsp_add(trigevent_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

// A pending tick must never reach a deleted object.
void trigevent_free(t_trigevent* x) {
  if (x == sender) sender_freed = true;
  clock_free(x->clock);
}

void* trigevent_new(t_symbol*, int, t_atom*) {
  t_trigevent* x = reinterpret_cast<t_trigevent*>(pd_new(trigevent_class));
  x->out = outlet_new(&x->x_obj, gensym("bang"));
  x->clock = clock_new(x, SILLAGE_METHOD(trigevent_tick));
  x->pending = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP trigevent_tilde_setup(void) {
  trigevent_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(trigevent_new),
                              SILLAGE_METHOD(trigevent_free), sizeof(t_trigevent), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(trigevent_class, offsetof(t_trigevent, x_f));
  class_addmethod(trigevent_class, SILLAGE_METHOD(trigevent_dsp), gensym("dsp"), A_CANT, A_NULL);
  sillage_pd::banner(trigevent_class);
}
