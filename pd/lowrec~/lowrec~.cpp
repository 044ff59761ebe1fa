// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// lowrec~: records its input into a buffer (the "function") at a low
// sampling rate of its own, then plays it once, loops it at a variable speed
// or dumps it one value per host sample. The right outlet reports the
// position as a fraction of the buffer length.
#include "sillage_pd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kName = "lowrec~";

// Longest function, in slots (64 MB): a sane bound on what a message may
// allocate.
const int kMaxLength = 1 << 24;

t_class* lowrec_class;

struct t_lowrec {
  t_object x_obj;
  t_float x_f;
  float host_rate;
  float ksrate;      // K, slots per second
  float duration;    // D, seconds
  int length;        // L, slots, at least 1
  int bytesize;      // B, as reported by "info"
  // Position and its steps in double: far into a long buffer a float
  // position swallows part of every step, and stops moving at all.
  double inc;        // K / host rate
  float speed;
  double pos;
  int last_index;
  float* buffer;
  int capacity;      // slots allocated, >= length
  short record;
  short play;
  short loop;
  short dump;
};

// Slot count for K and D, or -1 when it would exceed kMaxLength.
int length_for(float k, float d) {
  float l = k * d;
  if (!(l <= static_cast<float>(kMaxLength))) return -1;
  int n = static_cast<int>(l);
  return n < 1 ? 1 : n;  // a function always holds at least one slot
}

// A buffer raised to one slot reports that slot's four bytes.
int bytesize_for(float k, float d) {
  if (k * d < 1) return 4;
  return sillage_pd::trunc_int(4 * k * d);
}

// Makes room for `length` slots and clears them; false (and nothing
// changed) when memory is short.
bool resize_buffer(t_lowrec* x, int length) {
  if (length > x->capacity) {
    float* b = static_cast<float*>(realloc(x->buffer, sizeof(float) * static_cast<size_t>(length)));
    if (!b) return false;
    x->buffer = b;
    x->capacity = length;
  }
  memset(x->buffer, 0, sizeof(float) * static_cast<size_t>(length));
  return true;
}

void set_mode(t_lowrec* x, short record, short play, short loop, short dump) {
  x->record = record;
  x->play = play;
  x->loop = loop;
  x->dump = dump;
  x->pos = 0;
  x->last_index = -1;
}

// Mode 1 is the first set-up at creation, mode 2 a new host rate at DSP start.
void lowrec_init(t_lowrec* x, int mode) {
  if (mode == 1) {
    set_mode(x, 0, 0, 0, 0);
    x->speed = 1;
    x->length = length_for(x->ksrate, x->duration);
    x->bytesize = bytesize_for(x->ksrate, x->duration);
  }
  x->inc = static_cast<double>(x->ksrate) / x->host_rate;
}

t_int* lowrec_perform(t_int* w) SILLAGE_NONBLOCKING {
  t_lowrec* x = reinterpret_cast<t_lowrec*>(w[1]);
  const t_sample* in = reinterpret_cast<t_sample*>(w[2]);
  t_sample* out = reinterpret_cast<t_sample*>(w[3]);
  t_sample* sync = reinterpret_cast<t_sample*>(w[4]);
  const int n = static_cast<int>(w[5]);
  float* buf = x->buffer;
  const int L = x->length;
  const double fl = L;
  double P = x->pos;
  // Kept finite as it always was: a step this large leaves the buffer all the same.
  double step = x->inc * x->speed;
  if (std::fabs(step) > 1e38) step = std::copysign(1e38, step);

  for (int s = 0; s < n; s++) {
    const float input = in[s];  // read first: the input may share memory with an outlet
    if (x->record) {
      int i = sillage_pd::trunc_int(P);
      P += x->inc;
      if (i >= L) {
        x->record = 0;
      } else if (i > x->last_index) {
        buf[i] = input;
        x->last_index = i;
      }
      out[s] = input;
      sync[s] = static_cast<t_sample>(P / fl);
    } else if (x->play) {
      int i = sillage_pd::trunc_int(P);
      P += step;
      if (i >= L) {
        out[s] = buf[L - 1];
        x->play = 0;
      } else if (i < 0) {
        out[s] = buf[0];
        x->play = 0;
      } else {
        out[s] = buf[i];
      }
      sync[s] = static_cast<t_sample>(P / fl);
    } else if (x->loop) {
      int i = sillage_pd::trunc_int(P);
      if (i >= L) {
        P = 0;
        out[s] = buf[0];
      } else if (i < 0) {
        P = L - 1;
        out[s] = buf[L - 1];
      } else {
        out[s] = buf[i];
        P += step;
      }
      sync[s] = static_cast<t_sample>(P / fl);
    } else if (x->dump) {
      int i = sillage_pd::trunc_int(P);
      P += 1;
      if (i < L) {
        out[s] = buf[i];
        sync[s] = static_cast<t_sample>(P / fl);
      } else {
        x->dump = 0;
        out[s] = 0;
        sync[s] = 0;
      }
    } else {
      out[s] = 0;
      sync[s] = 0;
    }
  }
  x->pos = P;
  return w + 6;
}

void lowrec_dsp(t_lowrec* x, t_signal** sp) {
  if (sp[0]->s_sr != x->host_rate) {
    x->host_rate = sp[0]->s_sr;
    lowrec_init(x, 2);
  }
  dsp_add(lowrec_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
          static_cast<t_int>(sp[0]->s_n));
}

void lowrec_record(t_lowrec* x) { set_mode(x, 1, 0, 0, 0); }
void lowrec_play(t_lowrec* x) { set_mode(x, 0, 1, 0, 0); }
void lowrec_loop(t_lowrec* x) { set_mode(x, 0, 0, 1, 0); }
void lowrec_stop(t_lowrec* x) { set_mode(x, 0, 0, 0, 0); }
void lowrec_dump(t_lowrec* x) { set_mode(x, 0, 0, 0, 1); }

void lowrec_info(t_lowrec* x) {
  post("function length is %d samples", x->length);
  post("function sampling rate is %.2f", x->ksrate);
  post("function byte size is %d", x->bytesize);
  post("function duration is %.2f seconds", x->duration);
}

void lowrec_speed(t_lowrec* x, t_floatarg f) {
  // An infinite or NaN speed would drive the position (and the sync outlet)
  // to non-numbers for good.
  if (!std::isfinite(f)) {
    pd_error(x, "%s: speed must be a finite number", kName);
    return;
  }
  x->speed = f;
}

// Applies a new K and D if the buffer they call for can be had; otherwise
// reports it and leaves everything as it was.
void resize_to(t_lowrec* x, float k, float d) {
  int length = length_for(k, d);
  if (length < 0) {
    pd_error(x, "%s: function of %g samples is too long (at most %d)", kName,
             static_cast<double>(k) * d, kMaxLength);
    return;
  }
  if (!resize_buffer(x, length)) {
    pd_error(x, "%s: out of memory for %d samples", kName, length);
    return;
  }
  x->ksrate = k;
  x->duration = d;
  x->length = length;
  x->bytesize = bytesize_for(k, d);
  x->inc = static_cast<double>(k) / x->host_rate;
}

void lowrec_size(t_lowrec* x, t_floatarg f) {
  float d = (f >= 1) ? f / 1000 : 0.001f;  // NaN reads as below 1 ms
  resize_to(x, x->ksrate, d);
}

void lowrec_ksrate(t_lowrec* x, t_floatarg f) {
  float k = (f >= 1) ? f : 1;
  resize_to(x, k, x->duration);
}

void lowrec_dsp_free(t_lowrec* x) { free(x->buffer); }

void* lowrec_new(t_symbol*, int argc, t_atom* argv) {
  float k = atom_getfloatarg(0, argc, argv);
  float ms = atom_getfloatarg(1, argc, argv);
  if (!(k > 0)) k = 128;
  float d = (ms > 0) ? ms / 1000 : 10;
  if (length_for(k, d) < 0) {
    pd_error(nullptr, "%s: function of %g samples is too long (at most %d)", kName,
             static_cast<double>(k) * d, kMaxLength);
    return nullptr;
  }
  t_lowrec* x = reinterpret_cast<t_lowrec*>(pd_new(lowrec_class));
  outlet_new(&x->x_obj, gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->host_rate = sillage_pd::creation_samplerate(x);
  x->ksrate = k;
  x->duration = d;
  lowrec_init(x, 1);
  if (!resize_buffer(x, x->length)) {
    pd_error(x, "%s: out of memory for %d samples", kName, x->length);
    pd_free(&x->x_obj.ob_pd);  // the free routine copes with a null buffer
    return nullptr;
  }
  return x;
}

}  // namespace

SILLAGE_PD_SETUP lowrec_tilde_setup(void) {
  lowrec_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(lowrec_new), SILLAGE_METHOD(lowrec_dsp_free),
                           sizeof(t_lowrec), 0, A_GIMME, A_NULL);
  sillage_pd::main_signal_inlet(lowrec_class, offsetof(t_lowrec, x_f));
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_dsp), gensym("dsp"), A_CANT, A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_record), gensym("record"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_play), gensym("play"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_loop), gensym("loop"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_stop), gensym("stop"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_dump), gensym("dump"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_info), gensym("info"), A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_speed), gensym("speed"), A_FLOAT, A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_size), gensym("size"), A_FLOAT, A_NULL);
  class_addmethod(lowrec_class, SILLAGE_METHOD(lowrec_ksrate), gensym("ksrate"), A_FLOAT, A_NULL);
  sillage_pd::banner(lowrec_class);
}
