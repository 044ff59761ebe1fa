// trigevent~: sends one bang for each block that holds a click (a non-zero
// sample). The perform routine only arms a clock; the bang leaves in
// message time, after the DSP tick.
#include "sillage_pd.h"

namespace {

const char* const kName = "trigevent~";

t_class* trigevent_class;

struct t_trigevent {
  t_object x_obj;
  t_float x_f;
  t_outlet* out;
  t_clock* clock;
};

// A click is any sample that does not compare equal to 0: NaN is one,
// -0.0 is not.
inline bool is_click(t_sample s) { return !(s == 0.0f); }

void trigevent_tick(t_trigevent* x) { outlet_bang(x->out); }

t_int* trigevent_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_trigevent* x = reinterpret_cast<t_trigevent*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const int n = static_cast<int>(w[3]);
  // One click is enough: re-arming a set clock only moves it, so the block
  // gives one tick however many clicks it holds.
  for (int i = 0; i < n; i++) {
    if (is_click(in[i])) {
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
void trigevent_free(t_trigevent* x) { clock_free(x->clock); }

void* trigevent_new(t_symbol*, int, t_atom*) {
  t_trigevent* x = reinterpret_cast<t_trigevent*>(pd_new(trigevent_class));
  x->out = outlet_new(&x->x_obj, gensym("bang"));
  x->clock = clock_new(x, SILLAGE_METHOD(trigevent_tick));
  return x;
}

}  // namespace

SILLAGE_PD_SETUP trigevent_tilde_setup(void) {
  trigevent_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(trigevent_new),
                              SILLAGE_METHOD(trigevent_free), sizeof(t_trigevent), 0, A_GIMME, A_NULL);
  CLASS_MAINSIGNALIN(trigevent_class, t_trigevent, x_f);
  class_addmethod(trigevent_class, SILLAGE_METHOD(trigevent_dsp), gensym("dsp"), A_CANT, A_NULL);
  sillage_pd::banner(trigevent_class);
}
