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

namespace {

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
  float rate;
  float max_ms;
  int length;          // L, slots in the circular range, at least 1
  float* line;         // L + 2 floats; the last two only show in copies
  int write;           // write position, 0 .. L-1
  float coef;
  float memory;        // filter memory
  float last_feedback;
  float last_delay;    // samples
  short protect;
  short filter;
  short interpolate;
  short inf_hold;
  short mute;
  TableView* dest;
};

// L = trunc(max * 0.001 * rate) in double precision, never below one slot
// (a maximum under one sample period would leave nothing to read). The top
// is far beyond any memory a line could get, and keeps the count an int.
int line_length(float max_ms, float rate) {
  double l = static_cast<double>(max_ms) * 0.001 * static_cast<double>(rate);
  if (!(l >= 1)) return 1;
  if (l > 2147483647.0 - 2) return 2147483647 - 2;
  return static_cast<int>(l);
}

// A fresh zeroed line of `length` slots plus the two spare floats.
float* new_line(int length) {
  return static_cast<float*>(calloc(static_cast<size_t>(length) + 2, sizeof(float)));
}

// Mode 1: the set-up at creation (flags, filter, maximum, line, table view).
// Mode 2: a new sample rate at DSP start; the line is rebuilt for it and
// cleared, flags, coefficient and filter memory stay. Returns false when the
// memory cannot be had; the old line (if any) then stays as it was.
bool echoline_init(t_echoline* x, int mode, float requested_ms) {
  if (mode == 1) {
    x->protect = x->filter = x->inf_hold = 0;
    float ms = requested_ms;
    if (!(ms >= kMinMaxMs)) ms = kMinMaxMs;  // negative or sub-sample maxima too
    if (ms > kMaxMaxMs) {
      pd_error(x, "%s: %f is too long, delay time set to max of %f", kName,
               static_cast<double>(requested_ms), static_cast<double>(kMaxMaxMs));
      ms = kMaxMaxMs;
    }
    x->max_ms = ms;
    x->coef = 0.5f;
    x->memory = 0;
  }
  int length = line_length(x->max_ms, x->rate);
  // Fresh zeroed memory rather than realloc plus clear: a long line is not
  // touched page by page until it is used.
  float* line = new_line(length);
  if (!line) {
    pd_error(x, "%s: out of memory for a line of %d samples", kName, length);
    return false;
  }
  free(x->line);
  x->line = line;
  x->length = length;
  x->write = 0;
  if (mode == 1) {
    x->dest = static_cast<TableView*>(calloc(1, sizeof(TableView)));
    if (!x->dest) {
      pd_error(x, "%s: out of memory", kName);
      return false;
    }
    x->mute = 0;
  }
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

  float* line = x->line;
  const int L = x->length;
  int wp = x->write;

  if (x->inf_hold) {
    for (int i = 0; i < n; i++) {
      out[i] = line[wp];
      if (++wp >= L) wp = 0;
    }
    x->write = wp;
    return w + 7;
  }

  // The product in double, rounded once: 44.099998 at 44100 Hz.
  const float k = static_cast<float>(static_cast<double>(x->rate) * 0.001);
  const float dmax = static_cast<float>(L - 1);
  const bool protect = x->protect != 0;
  const bool interpolate = x->interpolate != 0;
  const bool filter = x->filter != 0;
  const float coef = x->coef;
  const double coef1 = static_cast<double>(coef) + 1.0;
  float memory = x->memory;
  float g = x->last_feedback;
  float d = x->last_delay;

  for (int i = 0; i < n; i++) {
    const float xin = in[i];  // read first: the output may share the input's memory
    d = k * delay[i];
    if (!(d > 0)) d = 0;  // NaN too: it reads inside the line
    if (d >= static_cast<float>(L)) d = dmax;
    g = feedback[i];
    if (protect) {
      if (g > 0.99f) g = 0.99f;
      if (g < -0.99f) g = -0.99f;
    }
    const float fl = std::floor(d);
    int G = static_cast<int>(fl);
    if (G > L - 1) G = L - 1;  // L - 1 rounded up as a float on huge lines
    int R = wp - G;
    if (R < 0) R += L;
    float v = line[R];
    if (interpolate) {
      const int R1 = (R == 0) ? L - 1 : R - 1;
      v = line[R] + (line[R1] - line[R]) * (d - fl);
    }
    if (filter) v = static_cast<float>((memory * coef + v) / coef1);
    // Nothing non-finite leaves: an overflow in the filter or in the
    // interpolation's difference gives silence, not a NaN downstream.
    if (!std::isfinite(v)) v = 0;
    if (filter) memory = v;  // so a bad value cannot feed itself either
    // Only finite values enter the line: NaN times any gain, 0 included,
    // is NaN again, so one bad sample would circulate for ever.
    const float s = v * g + xin;
    line[wp] = std::isfinite(s) ? s : 0;
    out[i] = v;
    if (++wp >= L) wp = 0;
  }
  x->write = wp;
  x->last_feedback = g;
  x->last_delay = d;
  x->memory = memory;
  return w + 7;
}

void echoline_dsp(t_echoline* x, t_signal** sp) {
  if (sp[0]->s_sr != x->rate) {
    const float old = x->rate;
    x->rate = sp[0]->s_sr;
    if (!echoline_init(x, 2, 0)) x->rate = old;  // keep the old line and its length
  }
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

void echoline_protect(t_echoline* x, t_floatarg f) { x->protect = sillage_pd::trunc_flag(f); }
void echoline_mute(t_echoline* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }
void echoline_filter(t_echoline* x, t_floatarg f) { x->filter = sillage_pd::trunc_flag(f); }
// The filter's pole is at -coef / (coef + 1): at or below -0.5 it leaves
// the unit circle (at -1 the division is by 0), and the filter would run to
// infinity or NaN. Such a coefficient is refused and the old one kept.
void echoline_coef(t_echoline* x, t_floatarg f) {
  if (!(f > -0.5f) || !std::isfinite(f)) {
    pd_error(x, "%s: coef %g would make the filter unstable, keeping %g", kName, static_cast<double>(f),
             static_cast<double>(x->coef));
    return;
  }
  x->coef = f;
}
void echoline_inf_hold(t_echoline* x, t_floatarg f) { x->inf_hold = sillage_pd::trunc_flag(f); }
void echoline_interpolate(t_echoline* x, t_floatarg f) { x->interpolate = sillage_pd::trunc_flag(f); }

void echoline_show(t_echoline* x) {
  post("feedback %f delay %f", static_cast<double>(x->last_feedback),
       static_cast<double>(x->last_delay));
}

void echoline_clear(t_echoline* x) {
  memset(x->line, 0, sizeof(float) * (static_cast<size_t>(x->length) + 2));
}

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
  long long count = static_cast<long long>(x->length) + 2;
  if (v->frames < count) count = v->frames;
  for (long long i = 0; i < count; i++) v->samples[i].w_float = x->line[i];
  echoline_redraw(x);
}

void echoline_free(t_echoline* x) {
  free(x->line);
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
  x->rate = sillage_pd::creation_samplerate(x);

  float max_ms = atom_getfloatarg(0, argc, argv);
  if (max_ms == 0 || max_ms != max_ms) max_ms = kDefaultMaxMs;
  x->last_delay = delay_ms;
  x->last_feedback = feedback;
  // A fourth argument, when given, chooses the initial interpolation.
  x->interpolate = (argc > 3) ? sillage_pd::trunc_flag(atom_getfloatarg(3, argc, argv)) : 1;

  if (!echoline_init(x, 1, max_ms)) {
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
