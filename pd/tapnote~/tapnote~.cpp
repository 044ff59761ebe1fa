// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// tapnote~: plays one note at a time out of a named Pd array, read with
// linear interpolation and shaped by a linear fade in and out (the taper).
// A note is "list <skip ms> <duration ms> <increment> <amplitude>".
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>

namespace {

const char* const kName = "tapnote~";

t_class* tapnote_class;

// What the last lookup found. Pd arrays hold t_word slots (8 bytes on a
// 64-bit host), so the samples are read through t_word, not a float pointer.
struct TableView {
  t_word* samples;
  int valid;
  int channels;
  long long frames;
};

struct t_tapnote {
  t_object x_obj;
  t_float x_f;
  t_symbol* table_name;
  TableView* view;
  int outlets;
  float taper;      // seconds
  int taper_len;    // samples, trunc(rate * taper)
  int rate;
  float* note;      // last note: skip s, duration s, increment, amplitude
  int playing;
  float amp;
  int start;
  int span;
  int end;
  // Position and step in double: far into a long table a float position
  // swallows part of every step and the note goes flat.
  double incr;
  double pos;
  int ipos;
  short verbose;
  short mute;
  short invalid_reported;  // "invalid buffer" said since the array was last found
  t_clock* report;         // says it from the scheduler, out of the perform routine
};

int taper_samples(int rate, float taper) {
  return sillage_pd::trunc_int(static_cast<float>(rate) * taper);
}

void tapnote_set(t_tapnote* x) {
  t_garray* a = reinterpret_cast<t_garray*>(pd_findbyclass(x->table_name, garray_class));
  if (!a) {
    if (*x->table_name->s_name)
      pd_error(x, "%s: %s: no such array", kName, x->table_name->s_name);
    x->view->valid = 0;
    return;
  }
  int points = 0;
  t_word* vec = nullptr;
  if (!garray_getfloatwords(a, &points, &vec)) {
    pd_error(x, "%s: bad array for %s", x->table_name->s_name, kName);
    x->view->valid = 0;
    return;
  }
  x->view->samples = vec;
  x->view->frames = points;
  x->view->valid = 1;
  x->invalid_reported = 0;
  x->view->channels = 1;
  garray_usedindsp(a);
}

t_int* tapnote_perform_mono(t_int* w) SILLAGE_NONBLOCKING {
  t_tapnote* x = reinterpret_cast<t_tapnote*>(w[1]);
  t_sample* out = reinterpret_cast<t_sample*>(w[2]);
  int n = static_cast<int>(w[3]);
  const TableView* v = x->view;

  if (!v->valid) {
    // Once each time the array is lost, not every block: that would bury
    // Pd's console. Printing may allocate or write to a pipe, so the
    // scheduler does it right after this block.
    if (!x->invalid_reported) {
      clock_delay(x->report, 0);
      x->invalid_reported = 1;
    }
    sillage_pd::silence(out, n);
    return w + 4;
  }
  if (!x->playing || x->mute) {
    sillage_pd::silence(out, n);
    return w + 4;
  }

  const t_word* t = v->samples;
  const long long frames = v->frames;
  const double incr = x->incr;
  const float amp = x->amp;
  const long long S = x->start;
  const long long E = x->end;
  const long long T = x->taper_len;
  // Bounds taken in 64 bits: a huge taper must not overflow S + T.
  const double s_up = static_cast<double>(S + T), e_down = static_cast<double>(E - T);
  const double s_down = static_cast<double>(S - T), e_up = static_cast<double>(E + T);
  const double fs = static_cast<double>(S), fe = static_cast<double>(E);
  const float ft = static_cast<float>(T);
  double P = x->pos;
  int I = x->ipos;
  int playing = x->playing;

  for (int i = 0; i < n; i++) {
    // The table may have shrunk under the note: stop rather than read past it.
    bool sounding = playing && ((incr > 0 && I < E) || (incr < 0 && I > E)) && I >= 0 && I < frames;
    if (!sounding) {
      playing = 0;
      out[i] = 0;
      continue;
    }
    float gain;
    if (incr > 0) {
      if (P < s_up)
        gain = static_cast<float>(P - fs) / ft * amp;
      else if (P > e_down)
        gain = static_cast<float>(fe - P) / ft * amp;
      else
        gain = amp;
    } else {
      if (P > s_down)
        gain = static_cast<float>(fs - P) / ft * amp;
      else if (P < e_up)
        gain = static_cast<float>(P - fe) / ft * amp;
      else
        gain = amp;
    }
    float a = t[I].w_float;
    float b = (I + 1 < frames) ? t[I + 1].w_float : 0.0f;  // past the end reads as 0
    out[i] = (a + (b - a) * static_cast<float>(P - I)) * gain;
    const double next = P + incr;
    // An increment below the position's resolution (far below a frame, far
    // into a table) cannot move the note: it could never reach its end and,
    // since a playing note cannot be replaced, would lock out later notes.
    if (next == P) playing = 0;
    P = next;
    I = sillage_pd::trunc_int(P);
  }
  x->pos = P;
  x->ipos = I;
  x->playing = playing;
  return w + 4;
}

void tapnote_dsp(t_tapnote* x, t_signal** sp) {
  tapnote_set(x);
  if (sp[0]->s_sr != x->rate) {
    x->rate = sillage_pd::trunc_int(sp[0]->s_sr);
    x->taper_len = taper_samples(x->rate, x->taper);
  }
  // Host tables have one channel: a second outlet always carries silence.
  if (x->outlets == 2) dsp_add_zero(sp[2]->s_vec, sp[2]->s_n);
  if (x->view->channels == 1) {
    dsp_add(tapnote_perform_mono, 3, x, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
  } else {
    post("%s: bad channel spec: %d, cannot initiate dsp code", kName, x->view->channels);
    // Pd reuses signal buffers, so an outlet nobody writes would carry stale data.
    dsp_add_zero(sp[1]->s_vec, sp[1]->s_n);
  }
}

void tapnote_notelist(t_tapnote* x, t_symbol*, int argc, t_atom* argv) {
  if (x->playing) {
    if (x->verbose) pd_error(x, "object still playing - cannot add note!");
    return;
  }
  tapnote_set(x);
  if (!x->view->valid) {
    post("%s: no valid buffer yet", kName);
    return;
  }
  if (argc != 4 && x->verbose) {
    post("improper note data");
    post("notelist parameters: skiptime, duration, increment, amplitude");
  }
  float a[4];
  for (int i = 0; i < 4; i++) a[i] = atom_getfloatarg(i, argc, argv);
  // NaN or infinity anywhere would play a note of non-numbers; refuse it.
  for (float v : a) {
    if (!std::isfinite(v)) {
      if (x->verbose) post("improper note data");
      return;
    }
  }
  x->note[0] = a[0] / 1000;
  x->note[1] = a[1] / 1000;
  x->note[2] = a[2];
  x->note[3] = a[3];

  const int start = sillage_pd::trunc_int(x->note[0] * static_cast<float>(x->rate));
  x->pos = start;
  x->ipos = start;
  x->incr = x->note[2];
  if (x->incr == 0) {
    if (x->verbose) post("zero increment!");
    return;
  }
  x->amp = x->note[3];
  const int span = sillage_pd::trunc_int(x->note[2] * x->note[1] * static_cast<float>(x->rate));
  const long long end = static_cast<long long>(start) + span;
  if (start < 0 || start >= x->view->frames) {
    if (x->verbose) post("%s: bad start time", kName);
    return;
  }
  if (end < 0 || end >= x->view->frames) {
    if (x->verbose) post("%s: bad end time", kName);
    return;
  }
  x->start = start;
  x->span = span;
  x->end = static_cast<int>(end);
  x->playing = 1;
}

void tapnote_verbose(t_tapnote* x, t_floatarg f) { x->verbose = sillage_pd::trunc_flag(f); }

void tapnote_mute(t_tapnote* x, t_floatarg f) { x->mute = sillage_pd::trunc_flag(f); }

void tapnote_taper(t_tapnote* x, t_floatarg f) {
  if (!(f > 0)) return;
  x->taper = f / 1000;
  x->taper_len = taper_samples(x->rate, x->taper);
}

void tapnote_assist(t_tapnote*, void*, int, int, char*) {}

void tapnote_dblclick(t_tapnote*) {}

void tapnote_report_invalid(t_tapnote*) { post("invalid buffer"); }

void tapnote_dsp_free(t_tapnote* x) {
  clock_free(x->report);
  free(x->note);
  free(x->view);
}

void* tapnote_new(t_symbol* name, t_floatarg channels_arg, t_floatarg taper_ms) {
  const int channels = sillage_pd::trunc_int(channels_arg);
  if (channels != 1 && channels != 2) {
    post("%s: illegal channels %d", kName, channels);
    return nullptr;
  }
  float* note = static_cast<float*>(calloc(4, sizeof(float)));
  TableView* view = static_cast<TableView*>(calloc(1, sizeof(TableView)));
  if (!note || !view) {
    free(note);
    free(view);
    pd_error(nullptr, "%s: out of memory", kName);
    return nullptr;
  }
  t_tapnote* x = reinterpret_cast<t_tapnote*>(pd_new(tapnote_class));
  x->table_name = name;
  x->outlets = channels;
  for (int i = 0; i < channels; i++) outlet_new(&x->x_obj, gensym("signal"));
  x->taper = taper_ms / 1000;
  if (!(x->taper > 0)) x->taper = 0.005f;
  x->rate = sillage_pd::trunc_int(sillage_pd::creation_samplerate(x));
  x->note = note;
  x->view = view;
  x->playing = 0;
  x->verbose = 0;
  x->mute = 0;
  x->invalid_reported = 0;
  x->report = clock_new(x, SILLAGE_METHOD(tapnote_report_invalid));
  x->taper_len = taper_samples(x->rate, x->taper);
  return x;
}

}  // namespace

SILLAGE_PD_SETUP tapnote_tilde_setup(void) {
  tapnote_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(tapnote_new),
                            SILLAGE_METHOD(tapnote_dsp_free), sizeof(t_tapnote), 0,
                            A_SYMBOL, A_FLOAT, A_FLOAT, A_NULL);
  sillage_pd::main_signal_inlet(tapnote_class, offsetof(t_tapnote, x_f));
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_notelist), gensym("list"), A_GIMME, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_verbose), gensym("verbose"), A_FLOAT, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_mute), gensym("mute"), A_FLOAT, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_taper), gensym("taper"), A_FLOAT, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_assist), gensym("assist"), A_CANT, A_NULL);
  class_addmethod(tapnote_class, SILLAGE_METHOD(tapnote_dblclick), gensym("dblclick"), A_CANT, A_NULL);
  sillage_pd::banner(tapnote_class);
}
