// trigvalue~: sends the value of the last click (non-zero sample) of each
// block as a float message. The perform routine only arms a clock; the
// message leaves in message time, after the DSP tick.
#include "sillage_pd.h"

namespace {

const char* const kName = "trigvalue~";

t_class* trigvalue_class;

struct t_trigvalue {
  t_object x_obj;
  t_float x_f;
  t_outlet* out;
  t_clock* clock;
  double value;
};

// A click is any sample that does not compare equal to 0: NaN is one,
// -0.0 is not.
inline bool is_click(t_sample s) { return !(s == 0.0f); }

void trigvalue_tick(t_trigvalue* x) { outlet_float(x->out, static_cast<t_float>(x->value)); }

t_int* trigvalue_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_trigvalue* x = reinterpret_cast<t_trigvalue*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const int n = static_cast<int>(w[3]);
  bool clicked = false;
  for (int i = 0; i < n; i++) {
    if (is_click(in[i])) {
      x->value = in[i];
      clicked = true;
    }
  }
  // Re-arming a set clock only moves it, so arming once after the block
  // gives the same single tick as arming at every click, without the clock
  // list work per sample.
  if (clicked) clock_delay(x->clock, 0);
  return w + 4;
}

void trigvalue_dsp(t_trigvalue* x, t_signal** sp) {
  dsp_add(trigvalue_perform, 3, x, sp[0]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

// A pending tick must never reach a deleted object.
void trigvalue_free(t_trigvalue* x) { clock_free(x->clock); }

void* trigvalue_new(t_symbol*, int, t_atom*) {
  t_trigvalue* x = reinterpret_cast<t_trigvalue*>(pd_new(trigvalue_class));
  x->out = outlet_new(&x->x_obj, gensym("float"));
  x->clock = clock_new(x, SILLAGE_METHOD(trigvalue_tick));
  x->value = 0;
  return x;
}

}  // namespace

SILLAGE_PD_SETUP trigvalue_tilde_setup(void) {
  trigvalue_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(trigvalue_new),
                              SILLAGE_METHOD(trigvalue_free), sizeof(t_trigvalue), 0, A_GIMME, A_NULL);
  CLASS_MAINSIGNALIN(trigvalue_class, t_trigvalue, x_f);
  class_addmethod(trigvalue_class, SILLAGE_METHOD(trigvalue_dsp), gensym("dsp"), A_CANT, A_NULL);
  sillage_pd::banner(trigvalue_class);
}
