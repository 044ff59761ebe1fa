// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// echoline~: a circular delay line whose delay time (ms) and feedback gain
// arrive as signals, read with optional linear interpolation and an optional
// one-pole low-pass on the delayed signal. "inf_hold" freezes the line and
// loops it; "copy_to_buffer" copies the raw line memory into a Pd array.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "echoline_core.h"

namespace {

using sillage::EchoLine;

const char* const kName = "echoline~";
const float kDefaultMaxMs = 50;
const float kMinMaxMs = 0.00001f;
const float kMaxMaxMs = 3600000;

t_class* echoline_class;

// The destination array found by the last "copy_to_buffer". Pd arrays hold
// t_word slots (8 bytes on a 64-bit host), so they are written through t_word.
struct TableView {
  t_word* samples;
  int valid;
  int channels;
  long long frames;
  t_symbol* name;
};

struct t_echoline {
  t_object x_obj;
  t_float x_f;
  EchoLine delay;  // rate, maximum, line, write position, filter, flags, last values
  short mute;
  TableView* dest;
};

// A fresh line for `max_ms` at `rate`; false (with the error said) when the
// memory cannot be had, the old line then staying as it was.
bool echoline_setline(t_echoline* x, float max_ms, float rate) {
  if (x->delay.set_line(max_ms, rate)) return true;
  pd_error(x, "%s: out of memory for a line of %d samples", kName, EchoLine::line_length(max_ms, rate));
  return false;
}

// The set-up at creation: maximum, line, filter and flags (all as the
// processor starts them), table view.
bool echoline_init(t_echoline* x, float requested_ms, float rate) {
  float ms = requested_ms;
  if (!(ms >= kMinMaxMs)) ms = kMinMaxMs;  // negative or sub-sample maxima too
  if (ms > kMaxMaxMs) {
    pd_error(x, "%s: %f is too long, delay time set to max of %f", kName, static_cast<double>(requested_ms),
             static_cast<double>(kMaxMaxMs));
    ms = kMaxMaxMs;
  }
  if (!echoline_setline(x, ms, rate)) return false;
  x->dest = static_cast<TableView*>(calloc(1, sizeof(TableView)));
  if (!x->dest) {
    pd_error(x, "%s: out of memory", kName);
    return false;
  }
  x->mute = 0;
  return true;
}

t_int* echoline_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_echoline* x = reinterpret_cast<t_echoline*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  const t_sample* delay = reinterpret_cast<t_sample*>(w[3]);
  const t_sample* feedback = reinterpret_cast<t_sample*>(w[4]);
  t_sample* out = reinterpret_cast<t_sample*>(w[5]);
  const int n = static_cast<int>(w[6]);

  if (x->mute) {
    sillage_pd::silence(out, n);
    return w + 7;
  }
  x->delay.process(in, delay, feedback, out, n);
  return w + 7;
}

void echoline_dsp(t_echoline* x, t_signal** sp) {
  // A new rate: the line is made anew for it and cleared; flags,
  // coefficient and filter memory stay. Without the memory for it the old
  // line and rate stay.
  if (sp[0]->s_sr != x->delay.rate()) echoline_setline(x, x->delay.max_ms(), sp[0]->s_sr);
  dsp_add(echoline_perform, 6, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[3]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void echoline_assist(t_echoline*, void*, long kind, long index, char* text) {
  static const char* const inlets[3] = {"(signal) Input", "(signal/float) Delay Time",
                                        "(signal/float) Feedback"};
  if (kind == 1 && index >= 0 && index < 3) {
    strcpy(text, inlets[index]);
  } else if (kind == 2 && index == 0) {
    strcpy(text, "(signal) Output ");
  }
}

void echoline_protect(t_echoline* x, t_floatarg f) { x->delay.set_protect(sillage_pd::trunc_flag(f)); }
void echoline_mute(t_echoline* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }
void echoline_filter(t_echoline* x, t_floatarg f) { x->delay.set_filter(sillage_pd::trunc_flag(f)); }
void echoline_coef(t_echoline* x, t_floatarg f) {
  if (!x->delay.set_coef(f)) {
    pd_error(x, "%s: coef %g would make the filter unstable, keeping %g", kName, static_cast<double>(f),
             static_cast<double>(x->delay.coef()));
  }
}
void echoline_inf_hold(t_echoline* x, t_floatarg f) { x->delay.set_inf_hold(sillage_pd::trunc_flag(f)); }
void echoline_interpolate(t_echoline* x, t_floatarg f) { x->delay.set_interpolate(sillage_pd::trunc_flag(f)); }

void echoline_show(t_echoline* x) {
  post("feedback %f delay %f", static_cast<double>(x->delay.last_feedback()),
       static_cast<double>(x->delay.last_delay()));
}

void echoline_clear(t_echoline* x) { x->delay.clear(); }

// Looks `name` up as the destination; false (view invalid) when it is not a float array.
bool echoline_setdestbuf(t_echoline* x, t_symbol* name) {
  TableView* v = x->dest;
  t_garray* a = reinterpret_cast<t_garray*>(pd_findbyclass(name, garray_class));
  if (!a) {
    if (*name->s_name) pd_error(x, "%s: %s: no such array", kName, name->s_name);
    v->valid = 0;
    return false;
  }
  int points = 0;
  t_word* vec = nullptr;
  if (!garray_getfloatwords(a, &points, &vec)) {
    pd_error(x, "%s: bad array for %s", name->s_name, kName);
    v->valid = 0;
    return false;
  }
  v->samples = vec;
  v->frames = points;
  v->channels = 1;
  v->valid = 1;
  v->name = name;
  garray_usedindsp(a);
  return true;
}

void echoline_redraw(t_echoline* x) {
  TableView* v = x->dest;
  t_symbol* name = v->name ? v->name : &s_;
  t_garray* a = reinterpret_cast<t_garray*>(pd_findbyclass(name, garray_class));
  if (!a) {
    if (*name->s_name) pd_error(x, "%s: %s: no such array", kName, name->s_name);
    v->valid = 0;
    return;
  }
  garray_redraw(a);
}

void echoline_copy_to_buffer(t_echoline* x, t_symbol*, int argc, t_atom* argv) {
  t_symbol* name = atom_getsymbolarg(0, argc, argv);
  if (!echoline_setdestbuf(x, name)) {
    post("could not find buffer");
    return;
  }
  TableView* v = x->dest;
  for (long long i = 0; i < v->frames; i++) v->samples[i].w_float = 0;
  long long count = static_cast<long long>(x->delay.length()) + 2;
  if (v->frames < count) count = v->frames;
  const float* line = x->delay.line();
  for (long long i = 0; i < count; i++) v->samples[i].w_float = line[i];
  echoline_redraw(x);
}

void echoline_free(t_echoline* x) {
  x->delay.~EchoLine();
  free(x->dest);
}

void* echoline_new(t_symbol*, int argc, t_atom* argv) {
  t_echoline* x = reinterpret_cast<t_echoline*>(pd_new(echoline_class));
  // The creation arguments seed the delay and feedback inlets, so that
  // "echoline~ 1000 250 0.5" echoes before anything is connected there.
  const float delay_ms = atom_getfloatarg(1, argc, argv);
  const float feedback = atom_getfloatarg(2, argc, argv);
  signalinlet_new(&x->x_obj, delay_ms);
  signalinlet_new(&x->x_obj, feedback);
  outlet_new(&x->x_obj, gensym("signal"));
  new (&x->delay) EchoLine();
  const float rate = sillage_pd::creation_samplerate(x);

  float max_ms = atom_getfloatarg(0, argc, argv);
  if (max_ms == 0 || max_ms != max_ms) max_ms = kDefaultMaxMs;
  x->delay.seed_last(delay_ms, feedback);
  // A fourth argument, when given, chooses the initial interpolation.
  x->delay.set_interpolate((argc > 3) ? sillage_pd::trunc_flag(atom_getfloatarg(3, argc, argv)) : 1);

  if (!echoline_init(x, max_ms, rate)) {
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with what is missing
    return nullptr;
  }
  return x;
}

}  // namespace

SILLAGE_PD_SETUP echoline_tilde_setup(void) {
  echoline_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(echoline_new), SILLAGE_METHOD(echoline_free),
                             sizeof(t_echoline), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(echoline_class, offsetof(t_echoline, x_f));
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_assist), gensym("assist"), A_CANT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_protect), gensym("protect"), A_FLOAT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_filter), gensym("filter"), A_FLOAT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_coef), gensym("coef"), A_FLOAT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_show), gensym("show"), A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_clear), gensym("clear"), A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_inf_hold), gensym("inf_hold"), A_FLOAT, A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_interpolate), gensym("interpolate"), A_FLOAT,
                  A_NULL);
  class_addmethod(echoline_class, SILLAGE_METHOD(echoline_copy_to_buffer), gensym("copy_to_buffer"),
                  A_GIMME, A_NULL);
  sillage_pd::banner(echoline_class);
}
