// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// offsetcut~: removes a constant offset and subsonic content with a
// sixth-order high-pass filter, three fixed second-order sections in series
// and a fixed gain. The coefficients do not depend on the sample rate, so
// the cut-off moves with it (about 9.2 Hz at 44100 Hz).
#include "sillage_pd.h"

#include <cstring>
#include <new>

#include "offsetcut_core.h"

namespace {

const char* const kName = "offsetcut~";

t_class* offsetcut_class;

struct t_offsetcut {
  t_object x_obj;
  t_float x_f;
  sillage::OffsetCut filter;  // sections, their state and the gain
};

t_int* offsetcut_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_offsetcut* x = reinterpret_cast<t_offsetcut*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);
  x->filter.process(in, out, n);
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
  new (&x->filter) sillage::OffsetCut();  // every state at rest; trivially destroyed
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
