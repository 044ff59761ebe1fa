// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Dot products over contiguous coefficients: the inner loop of both
// resamplers. One set of kernels per instruction set (cpu.h), chosen at run
// time, so that one binary runs on any x86-64.
#pragma once

#include <cstddef>

#include "cpu.h"

namespace vorel {

// One output of a batch: its window starts `off` frames into every
// channel's run of the history, it uses coefficient row `row` (moved towards
// the next phase by `a` times the row's slope where the converter
// interpolates), and it lands at
// output frame `out` of the batch.
struct Job {
  unsigned off;
  unsigned out;
  unsigned row;
  float a;
};

// One output of the short stage after the doubler (Kernels::short_jobs):
// its window starts `off` frames into every channel's run; `place` holds
// its coefficient row in the bits from 24 up and, in the 24 below, how far
// it lies towards the phase two on, in units of 2^-23 (a = (place & 0xffffff)
// * 2^-23, exact in a float). Half a Job: planning writes one per output.
struct ShortJob {
  unsigned off;
  unsigned place;
};

// Groups of `width` consecutive outputs of a fixed-ratio conversion, one per
// vector lane (Kernels::groups): the group's window starts `off` frames
// into every channel's run, its coefficients are type `type` of the group
// table, and lanes lo to hi - 1 land at output frames out + lo ... out + hi
// - 1 of the batch (out may be negative: lanes before lo were made in an
// earlier batch).
struct Group {
  unsigned off;
  int out;
  unsigned type;
  unsigned short lo, hi;
};

// How a lane's sum is formed: in float over runs of steps, each run's sum
// then added in double. Steps fine0 to fine1 (around the windows' centres,
// where the sums are large) go in runs of kGroupSegment, the steps before
// and after them in one run each: their sums stay small, so long runs cost
// nothing in precision and save the additions in double (runs of 32 steps
// throughout left THD+N at -138 dB, of 8 at -144 dB, for a few per cent of
// speed).
constexpr unsigned kGroupSegment = 8;
struct GroupSteps {
  unsigned nk;  // steps per group (coefficient vectors per type)
  unsigned fine0, fine1;  // fine0 <= fine1 <= nk
};

// Coefficient pointers must be 64-byte aligned and rows padded with zeros to
// a multiple of 16 floats; signal pointers need not be aligned. Sums are
// formed in several single-precision partial sums and finished in double
// precision.
struct Kernels {
  const char* name;
  // sum of c[i] * x[i], i < n
  double (*dot)(const float* c, const float* x, unsigned n);
  // one coefficient row against two signals (a pair of channels)
  void (*dot_pair)(const float* c, const float* x0, const float* x1, unsigned n,
                   double* r0, double* r1);
  // the row c[i] + a * (d[i] + b * e[i]), b = (a - 1) / 2 (formed in single
  // precision), against one signal, then against two
  double (*dot_interp)(const float* c, const float* d, const float* e, float a, const float* x,
                       unsigned n);
  void (*dot_pair_interp)(const float* c, const float* d, const float* e, float a,
                          const float* x0, const float* x1, unsigned n, double* r0, double* r1);
  // Every output of jobs[0], jobs[jstep], ... (m of them). A job's
  // coefficients are the row at table + row * rowstep; when `blend` is not
  // 0 that row c is moved towards the next phase along the quadratic through
  // it and the next two, as c + a * (d + b * e) with b = (a - 1) / 2, d
  // being the slope row lying `blend` floats after c and e the curvature row
  // `blend` floats after d. Each job runs over `ntaps` frames of each of the
  // nchan channel runs starting at `hist`, `stride` floats apart; output
  // frame `out` goes to out_base + out * nchan. The result of one job does not
  // depend on the others, so batches may be cut and ordered any way; jobs
  // sharing a row are best kept together, so that the row stays in cache.
  void (*batch)(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                const Job* jobs, unsigned m, unsigned jstep, const float* hist, size_t stride,
                unsigned nchan, float* out_base);
  // The half-band decimator (halfband.h) over one channel's even samples e
  // and odd samples o: y[i] = sum of g[j] (o[i + k + j] + o[i + k - 1 - j])
  // for j from k - 1 down to 0 (the small outer taps first, so that the
  // rounding of the large sums comes last), then + e[i + k] / 2, for i < n,
  // rounded up to whole vectors: reads and writes up to 16 floats past.
  // Every y[i] is formed by the same operations wherever it lies in a
  // vector, so the results do not depend on how the work is cut.
  // Where halfband_width is W (not 0), g is a lane table instead and each
  // y[i] is a group's lane, W outputs per group: for s from 0 to k + W - 2,
  // a + = g[2Ws + l] o[i0 + s] and b + = g[2Ws + W + l] o[i0 + 2k + W - 2 - s]
  // in lane l of the group at i0 (the row's left half, then its right half
  // from the far end, each from its small outer taps in; zeros outside the
  // lane's window), then y = (a + b) + e[i + k] / 2. A lane's sums meet its
  // own taps in the same order wherever it lies, so the results again do
  // not depend on the cut; a non-finite o reaches the group's other lanes.
  void (*halfband)(const float* e, const float* o, const float* g, unsigned k, unsigned n,
                   float* y);
  // Lanes per group of the grouped kernel; 0 where there is none.
  unsigned width;
  // Every group of g[0], g[gstep], ... (n of them). Type t's table lies at
  // gtable + t * typestride: steps.nk steps of `width` floats, step k
  // holding each lane's coefficient for frame off + k (0 outside its
  // window). Lane results are the sums over k in order, formed as
  // GroupSteps says, so a lane's result depends on its group's type and
  // window alone. Reads the nk frames from off of each channel run whatever
  // their coefficients: they must hold finite values.
  void (*groups)(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
                 unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out_base);
  // The doubler (doubler.h) over nchan channel runs, channel c's at x + c *
  // xstride, its filter's two polyphase rows c_0 and c_1 of `taps` (even)
  // laid out for lanes, F = doubler_frames input frames from x per group
  // (F divides kDoublerFrames): taps + F - 1 steps of 2F floats, step k
  // holding c_p[k - l] (0 outside the row) in lane 2l + p. Makes
  // y[2(i - first) + p] = sum of c_p[j] x[i + j] for j < taps, for i from
  // first (below kDoublerFrames) to first + n - 1, channel c's at y + c *
  // ystride, summing the steps from both ends inwards (0, taps + F - 2, 1
  // ...) so that the large terms around the windows' centres come last.
  // Reads frames of x up to the end of the last group (up to 16 past
  // x[first + n + taps - 2]); writes nothing past the last y. A y is formed
  // by the same operations wherever the work was cut as long as x lies the
  // same number of frames before it modulo kDoublerFrames.
  // Where the doubler folds (`widen` set), x holds the runs as `widen`
  // leaves them (frame i's vector at x + W * i) and the table is folded:
  // taps / 2 steps of two vectors, step s holding c_0[s] (halved at the
  // last step, the centre tap of row 0) and c_1[s] in every lane; each y is
  // formed by the same operations wherever the work was cut (lanes.h:
  // folded_doubler). Null where there is none.
  void (*doubler)(const float* x, size_t xstride, const float* lanes, unsigned taps,
                  unsigned first, unsigned n, unsigned nchan, float* y, size_t ystride);
  // The short stage after the doubler: jobs[0 .. m) in output order, job j
  // going to out_base + j * nchan. A job's coefficients are the kShortTaps
  // of its row (table + row * kShortRow) moved towards the next phase as
  // c + a * (d + b * e) with b = (a - 1) / 2, the slope d and curvature e
  // following c in the row, kShortPart floats apart (row and a as ShortJob
  // says); each job reads exactly kShortTaps frames of each channel run
  // from `off`. Sums are formed in single precision, in an order that
  // depends on the job alone. Null where there is none.
  void (*short_jobs)(const float* table, const ShortJob* jobs, unsigned m, const float* hist,
                     size_t stride, unsigned nchan, float* out_base);
  // Frames per group of the doubler's lanes, or per vector where it folds.
  unsigned doubler_frames;
  // Where the doubler folds (null where it takes lanes): w + W * f gets
  // frames f to f + W - 1 of x for f < n, W being doubler_frames, so that
  // the doubler reads each window it needs with one aligned load.
  void (*widen)(const float* x, unsigned n, float* w);
  // Lanes per group where the decimator's table is laid out for lanes
  // (Kernels::halfband), 0 where it holds the k pair coefficients.
  unsigned halfband_width;
};

// The most frames per group of the doubler's lanes (Kernels::doubler).
constexpr unsigned kDoublerFrames = 8;
// The short stage's rows: kShortTaps coefficients, then their slope and
// curvature, each part kShortPart floats (zeros after the taps) so that
// every part starts on a cache line.
constexpr unsigned kShortTaps = 24;
constexpr unsigned kShortPart = 32;
constexpr unsigned kShortRow = 3 * kShortPart;

// The kernel tables of each instruction set (dotprod_*.cpp).
extern const Kernels kGenericKernels, kSse2Kernels, kAvx2Kernels;

// The kernels of chosen_isa().
const Kernels& kernels();
// The kernels built for `isa`; null when the processor lacks it.
const Kernels* kernels_for(Isa isa);

}  // namespace vorel
