// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// chainbeat~: walks a first-order Markov chain over a few events. Outlet 0
// carries the current event's value as a constant signal, outlet 1 a ramp
// from 0 towards 1 over each step. Steps come on a tempo grid counted in
// samples or, in manual mode, one per bang at the next block.
#include "sillage_pd.h"

#include <cstdlib>

namespace {

const char* const kName = "chainbeat~";
const int kDefaultEvents = 4;
const int kDefaultCapacity = 16;
// The largest capacity the creation argument may ask for.
const int kMaxCapacity = 256;

// Set once by the setup function and used by every new instance.
t_class* chainbeat_class;

// x_f backs the main signal inlet. event_count is the number of events in use, between 1 and
// max_event_count. beat_counter counts samples since the last step, and beat_samples is the step
// length that sr, tempo and subdiv give. bang_pending is set by a bang and consumed by the next
// block in manual mode.
struct t_chainbeat {
  t_object x_obj;
  t_float x_f;
  int event_count;
  int max_event_count;
  float** odds;
  int current_event;
  float* values;
  float current_value;
  int beat_counter;
  int beat_samples;
  int subdiv;
  float tempo;
  float sr;
  short manual_override;
  short bang_pending;
  int rows;           // rows (and cells per row) allocated: the capacity, at least 4
};

// Row i holds the weights for moving from event i to each event j, and every default row sums to
// 1.
const float kDefaultValues[kDefaultEvents] = {300.0f, 400.0f, 500.0f, 600.0f};
const float kDefaultOdds[kDefaultEvents][kDefaultEvents] = {
    {0.0f, 0.5f, 0.5f, 0.0f},
    {0.25f, 0.5f, 0.0f, 0.25f},
    {1.0f, 0.0f, 0.0f, 0.0f},
    {0.33f, 0.33f, 0.34f, 0.0f},
};

// Saturating: tempo 0 or subdiv 0 give an infinite step, which becomes the
// longest count instead of an undefined conversion.
int beat_length(float sr, float tempo, int subdiv) {
  // subdiv passes through float before the division. At 44100 Hz, tempo 60 and subdiv 1 give 44100
  // samples per step; tempo 120 and subdiv 2 give 11025.
  const double v = static_cast<double>(sr) * (60.0 / static_cast<double>(tempo)) /
                   static_cast<double>(static_cast<float>(subdiv));
  return sillage_pd::trunc_int(v);
}

int chainbeat_dochainbeat(int current, float** odds, int n) {
  // The platform's rand(), also from the perform routine: see shared_rand().
  float r = static_cast<float>(sillage_pd::shared_rand() % 32768) / 32768.0f;
  if (n <= 0) return 0;
  const float* row = odds[current];
  // The weights are walked as a cumulative sum. With row {0, .5, .5, 0} and r = 0.6, event 0
  // fails, event 1 fails and leaves r = 0.1, and event 2's 0.5 is greater than that, so 2 is
  // chosen.
  for (int j = 0; j < n; j++) {
    if (row[j] > r) return j;
    r -= row[j];
  }
  // If r outlasts the whole row, for example when a row is all zeros, the chain falls back to
  // event 0.
  return 0;
}

void step(t_chainbeat* x) {
  x->current_event = chainbeat_dochainbeat(x->current_event, x->odds, x->event_count);
  x->current_value = x->values[x->current_event];
}

// w[2] is the main signal input and is not read. w[3] and w[4] are the value and ramp outlets, and
// w[5] is the block size, matching the five arguments given to dsp_add.
t_int* chainbeat_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_chainbeat* x = reinterpret_cast<t_chainbeat*>(w[1]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  t_sample* sync = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);

  // A bang steps the chain once at the start of the next block. Several bangs within one block
  // still give one step, and beat_counter stays where it was until manual mode ends.
  if (x->manual_override) {
    if (x->bang_pending) {
      step(x);
      x->bang_pending = 0;
    }
    const float v = x->current_value;
    for (int k = 0; k < n; k++) out[k] = v;
    // No grid runs in manual mode, so the ramp rests at 0.
    for (int k = 0; k < n; k++) sync[k] = 0;
    return w + 6;
  }

  // The counter is raised before it is compared, so a step comes every beat_samples samples. With
  // 4, the ramp reads 0.25, 0.5, 0.75, then 0 at the step. With a length of 1 or less, every
  // sample steps.
  for (int k = 0; k < n; k++) {
    x->beat_counter++;
    float s;
    if (x->beat_counter < x->beat_samples) {
      s = static_cast<float>(x->beat_counter) / static_cast<float>(x->beat_samples);
    } else {
      step(x);
      x->beat_counter = 0;
      s = 0;
    }
    sync[k] = s;
    out[k] = x->current_value;
  }
  return w + 6;
}

void chainbeat_dsp(t_chainbeat* x, t_signal** sp) {
  // The count restarts only when the samplerate changes; otherwise the grid carries on across
  // restarts of DSP.
  if (sp[0]->s_sr != x->sr) {
    x->sr = sp[0]->s_sr;
    x->beat_counter = 0;
    x->beat_samples = beat_length(x->sr, x->tempo, x->subdiv);
  }
  // sp[0] is the main input, while sp[1] and sp[2] are the two outlets.
  dsp_add(chainbeat_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void chainbeat_bang(t_chainbeat* x) { x->bang_pending = 1; }

// beat_counter is kept. If it already reaches the new length, the next sample steps because the
// test is >=.
void chainbeat_tempo(t_chainbeat* x, t_floatarg bpm) {
  x->tempo = bpm;
  x->beat_samples = beat_length(x->sr, x->tempo, x->subdiv);
}

void chainbeat_subdiv(t_chainbeat* x, t_floatarg f) {
  x->subdiv = sillage_pd::trunc_int(f);
  x->beat_samples = beat_length(x->sr, x->tempo, x->subdiv);
}

void chainbeat_set_length(t_chainbeat* x, t_floatarg f) {
  // The negated test also rejects NaN. An accepted value is truncated, so 2.7 sets 2 events.
  if (!(f >= 1 && f <= x->max_event_count)) {
    pd_error(x, "%d is an illegal length", sillage_pd::trunc_int(f));
    return;
  }
  x->event_count = sillage_pd::trunc_int(f);
}

void chainbeat_manual_override(t_chainbeat* x, t_floatarg f) {
  x->manual_override = sillage_pd::trunc_flag(f);
}

void chainbeat_values(t_chainbeat* x, t_symbol*, int argc, t_atom* argv) {
  // The list must match event_count exactly; any values past that count are left as they were.
  if (argc != x->event_count) {
    pd_error(x, "there must be %d values in this list", x->event_count);
    return;
  }
  for (int i = 0; i < argc; i++) x->values[i] = atom_getfloatarg(i, argc, argv);
}

void chainbeat_event_odds(t_chainbeat* x, t_symbol*, int argc, t_atom* argv) {
  const int n = x->event_count;
  // The first atom is the event whose row is set, followed by one weight for each event in use.
  if (argc != n + 1) {
    pd_error(x, "there must be %d values in this list", n + 1);
    return;
  }
  const int e = sillage_pd::trunc_int(atom_getfloatarg(0, argc, argv));
  if (e < 0 || e >= n) {
    pd_error(x, "attempt to set event outside range of 0 to %d", n - 1);
    return;
  }
  float* row = x->odds[e];
  float sum = 0;
  for (int j = 0; j < n; j++) {
    row[j] = atom_getfloatarg(j + 1, argc, argv);
    sum += row[j];
  }
  // A zero-sum row is stored unscaled, so the chain always goes from it to event 0. Any other sum
  // is scaled to 1: weights 1 1 2 become 0.25 0.25 0.5.
  if (sum == 0) {
    pd_error(x, "zero sum for odds - this is a very bad thing");
  } else if (sum != 1) {
    for (int j = 0; j < n; j++) row[j] /= sum;
  }
}

// calloc zeroed the row pointers, so after a partial allocation the remaining entries are null and
// free ignores them.
void chainbeat_free(t_chainbeat* x) {
  if (x->odds) {
    for (int i = 0; i < x->rows; i++) free(x->odds[i]);
    free(x->odds);
  }
  free(x->values);
}

void* chainbeat_new(t_floatarg a) {
  t_chainbeat* x = reinterpret_cast<t_chainbeat*>(pd_new(chainbeat_class));
  // An absent argument arrives as 0 and, like NaN or anything outside 2 to 256, falls back to 16
  // with the error message.
  if (!(a >= 2 && a <= kMaxCapacity)) {
    pd_error(x, "maximum event length limited to 256, set to 16 here");
    x->max_event_count = kDefaultCapacity;
  } else {
    x->max_event_count = sillage_pd::trunc_int(a);
  }
  // The four default events are always set, so a capacity of 2 or 3 still
  // gets tables of four: every row and value the chain can reach exists.
  x->rows = x->max_event_count < kDefaultEvents ? kDefaultEvents : x->max_event_count;
  x->values = static_cast<float*>(calloc(x->rows, sizeof(float)));
  x->odds = static_cast<float**>(calloc(x->rows, sizeof(float*)));
  bool ok = x->values && x->odds;
  for (int i = 0; ok && i < x->rows; i++) {
    x->odds[i] = static_cast<float*>(calloc(x->rows, sizeof(float)));
    ok = x->odds[i] != nullptr;
  }
  if (!ok) {
    pd_error(x, "%s: out of memory", kName);
    pd_free(&x->x_obj.ob_pd);  // runs chainbeat_free on what was allocated
    return nullptr;
  }

  x->event_count = kDefaultEvents;
  x->beat_counter = 0;
  for (int i = 0; i < kDefaultEvents; i++) {
    x->values[i] = kDefaultValues[i];
    for (int j = 0; j < kDefaultEvents; j++) x->odds[i][j] = kDefaultOdds[i][j];
  }
  x->current_event = 0;
  x->current_value = x->values[0];
  x->tempo = 60;
  x->sr = sillage_pd::creation_samplerate(x);
  x->subdiv = 1;
  x->manual_override = 0;
  x->bang_pending = 0;
  x->beat_samples = beat_length(x->sr, x->tempo, x->subdiv);
  // The first outlet is the event value and the second the ramp.
  outlet_new(&x->x_obj, gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  return x;
}

}  // namespace

SILLAGE_PD_SETUP chainbeat_tilde_setup(void) {
  chainbeat_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(chainbeat_new),
                              SILLAGE_METHOD(chainbeat_free), sizeof(t_chainbeat), 0,
                              A_DEFFLOAT, A_NULL);
  // The main inlet takes a signal, and x_f holds the float sent to it.
  sillage_pd::main_signal_inlet(chainbeat_class, offsetof(t_chainbeat, x_f));
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addbang(chainbeat_class, SILLAGE_METHOD(chainbeat_bang));
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_tempo), gensym("tempo"), A_FLOAT, A_NULL);
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_subdiv), gensym("subdiv"), A_FLOAT, A_NULL);
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_set_length), gensym("set_length"),
                  A_FLOAT, A_NULL);
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_manual_override),
                  gensym("manual_override"), A_FLOAT, A_NULL);
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_values), gensym("values"), A_GIMME, A_NULL);
  class_addmethod(chainbeat_class, SILLAGE_METHOD(chainbeat_event_odds), gensym("event_odds"),
                  A_GIMME, A_NULL);
  sillage_pd::banner(chainbeat_class);
}
