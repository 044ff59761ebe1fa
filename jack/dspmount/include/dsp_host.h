// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/*
 * dsp_host.h - the interface between dspmount and the DSP modules it loads.
 * Installed as <sillage/dsp_host.h>.
 *
 * A module is a shared object exporting three functions:
 *
 *   uint64_t dsp_memreq(void);            bytes of state memory wanted
 *   int      dsp_init(void *state);       prepare that memory (not cleared)
 *   int      dsp_step(dsp_host *h, uint32_t frames);   one JACK cycle
 *
 * Results of dsp_init and dsp_step are ignored; return 0.  dsp_init runs once
 * in the OSC thread before the module becomes active; dsp_step runs in JACK's
 * process thread.  On entry to dsp_step, h->in[i] and h->out[i] point at this
 * cycle's port buffers of `frames` samples and every output already holds
 * zeros.  The module finds its memory in h->state, its parameters in
 * h->controls and its sample buffers in h->buffers / h->buffer_frames.
 *
 * Buffers can be reallocated by "/b_alloc" while the module runs.  Read the
 * length first (dsp_buffer_frames), touch no more samples than that, and do
 * not keep a buffer address from one dsp_step call to the next: the host
 * frees an old block only after a full cycle in which it was no longer
 * published.
 *
 * The record's layout is shared with separately compiled modules, so its
 * field order and widths never change (checked by the test suite).
 */
#ifndef SILLAGE_DSP_HOST_H
#define SILLAGE_DSP_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _jack_client; /* jack_client_t */
struct _jack_port;   /* jack_port_t */
struct dsp_host;

typedef uint64_t (*dsp_memreq_fn)(void);
typedef int (*dsp_init_fn)(void *state);
typedef int (*dsp_step_fn)(struct dsp_host *host, uint32_t frames);

typedef struct dsp_host {
  dsp_memreq_fn dsp_memreq;       /* module entry points, or null */
  dsp_init_fn dsp_init;
  dsp_step_fn dsp_step;
  void *state;                    /* dsp_memreq() bytes owned by the host */
  uint8_t active;                 /* 1 while dsp_step is to be run */
  void *handle;                   /* dynamic-loader handle, or null */
  struct _jack_client *client;
  char name[64];                  /* requested client name, zero-padded */
  struct _jack_port **in_ports;   /* `channels` entries */
  struct _jack_port **out_ports;
  int32_t channels;
  int32_t n_controls;
  int32_t n_buffers;
  float sample_rate;              /* Hz, read once at start-up */
  float **in;                     /* this cycle's input buffers */
  float **out;                    /* this cycle's output buffers, zeroed */
  float *controls;                /* `n_controls` values, 0 at start */
  float **buffers;                /* `n_buffers` blocks, null until allocated */
  int32_t *buffer_frames;         /* samples in each block; 0 while changing */
  uint8_t quit;                   /* set by "/quit" */
} dsp_host;

/* The three entry points a module defines. */
uint64_t dsp_memreq(void);
int dsp_init(void *state);
int dsp_step(dsp_host *host, uint32_t frames);

/* Reads that pair with the host's release stores. */
static inline float dsp_control(const dsp_host *h, int32_t i) {
  float v;
  __atomic_load(&h->controls[i], &v, __ATOMIC_ACQUIRE);
  return v;
}

static inline int32_t dsp_buffer_frames(const dsp_host *h, int32_t i) {
  return __atomic_load_n(&h->buffer_frames[i], __ATOMIC_ACQUIRE);
}

static inline float *dsp_buffer_data(const dsp_host *h, int32_t i) {
  return __atomic_load_n(&h->buffers[i], __ATOMIC_ACQUIRE);
}

#ifdef __cplusplus
}
#endif

#endif
