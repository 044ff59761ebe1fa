// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// trigvalue~: sends the value of the last click (non-zero sample) of each
// block as a float message. The perform routine only notes the value and
// arms a clock; the messages leave in message time, after the DSP tick.
#include "sillage_pd.h"

namespace {

const char* const kName = "trigvalue~";

// Blocks whose values wait for one clock tick. A subpatch with a block
// smaller than 64 runs several blocks per tick (16 with block~ 4, 64 with
// block~ 1); past this many (upsampled tiny blocks) the last slot keeps
// the latest value.
const int kPending = 64;

t_class* trigvalue_class;

struct t_trigvalue {
  t_object x_obj;
  t_float x_f;
  t_outlet* out;
  t_clock* clock;
  double value;             // the last click's value
  int pending;              // blocks waiting for the tick, in order
  double queue[kPending];
};

// The instance whose tick is sending, and whether what it sent deleted it.
// Ticks run one at a time from the scheduler, never inside one another.
t_trigvalue* sender;
bool sender_freed;

void trigvalue_tick(t_trigvalue* x) {
  double values[kPending];
  const int count = x->pending;
  for (int i = 0; i < count; i++) values[i] = x->queue[i];
  x->pending = 0;
  // What a float sets off may delete this object: stop sending then.
  sender = x;
  sender_freed = false;
  for (int i = 0; i < count && !sender_freed; i++) outlet_float(x->out, static_cast<t_float>(values[i]));
  sender = nullptr;
}

t_int* trigvalue_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_trigvalue* x = reinterpret_cast<t_trigvalue*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const int n = static_cast<int>(w[3]);
  bool clicked = false;
  for (int i = 0; i < n; i++) {
    if (sillage_pd::is_click(in[i])) {
      x->value = in[i];
      clicked = true;
    }
  }
  if (clicked) {
    if (x->pending < kPending) x->pending++;
    x->queue[x->pending - 1] = x->value;
    // Re-arming a set clock only moves it: one tick sends every block's value.
    clock_delay(x->clock, 0);
  }
  return w + 4;
}

void trigvalue_dsp(t_trigvalue* x, t_signal** sp) {
  dsp_add(trigvalue_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

// A pending tick must never reach a deleted object.
void trigvalue_free(t_trigvalue* x) {
  if (x == sender) sender_freed = true;
  clock_free(x->clock);
}

void* trigvalue_new(t_symbol*, int, t_atom*) {
  t_trigvalue* x = reinterpret_cast<t_trigvalue*>(pd_new(trigvalue_class));
  x->out = outlet_new(&x->x_obj, gensym("float"));
  x->clock = clock_new(x, SILLAGE_METHOD(trigvalue_tick));
  x->value = 0;
  x->pending = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP trigvalue_tilde_setup(void) {
  trigvalue_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(trigvalue_new),
                              SILLAGE_METHOD(trigvalue_free), sizeof(t_trigvalue), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(trigvalue_class, offsetof(t_trigvalue, x_f));
  class_addmethod(trigvalue_class, SILLAGE_METHOD(trigvalue_dsp), gensym("dsp"), A_CANT, A_NULL);
  sillage_pd::banner(trigvalue_class);
}
