// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The schedule of the batch kernels (Kernels::batch), written once over a
// unit's block kernel: each translation unit that includes this header
// brings its own `K` (in an unnamed namespace), whose
//   K::block<B, C, Blend, Shared>(table, rowstep, blend, ntaps, jobs, jstep,
//                                 hist, stride, nchan, ch0, out)
// makes B jobs (jobs[0], jobs[jstep], ...) over channels ch0 .. ch0 + C - 1,
// their rows all one when Shared.
#pragma once

#include "dotprod.h"

namespace vorel {
namespace batched {

// One block of B jobs over channels ch, ch + C, ... while C of them are left.
template <class K, unsigned B, unsigned C, bool Blend>
void runs(const float* table, size_t rowstep, size_t blend, unsigned ntaps, const Job* jobs,
          unsigned jstep, const float* hist, size_t stride, unsigned nchan, unsigned ch,
          float* out) {
  bool shared = true;
  for (unsigned b = 1; b < B; ++b) shared = shared && jobs[size_t(b) * jstep].row == jobs[0].row;
  for (; ch + C <= nchan; ch += C) {
    if (shared)
      K::template block<B, C, Blend, true>(table, rowstep, blend, ntaps, jobs, jstep, hist,
                                           stride, nchan, ch, out);
    else
      K::template block<B, C, Blend, false>(table, rowstep, blend, ntaps, jobs, jstep, hist,
                                            stride, nchan, ch, out);
  }
}

// One block of B jobs over all channels: in pairs, an odd one alone.
template <class K, unsigned B, bool Blend>
void all(const float* table, size_t rowstep, size_t blend, unsigned ntaps, const Job* jobs,
         unsigned jstep, const float* hist, size_t stride, unsigned nchan, float* out) {
  runs<K, B, 2, Blend>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan, 0, out);
  if (nchan % 2)
    runs<K, B, 1, Blend>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan,
                         nchan - 1, out);
}

// Blocks of four jobs (eight for a lone channel), then what is left.
template <class K, bool Blend>
void schedule(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
              unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
              float* out) {
  unsigned j = 0;
  auto at = [&](unsigned i) { return jobs + size_t(i) * jstep; };
  if (nchan == 1) {
    for (; j + 8 <= m; j += 8)
      runs<K, 8, 1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, 1, 0, out);
    if (m - j >= 4) {
      runs<K, 4, 1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, 1, 0, out);
      j += 4;
    }
  } else {
    for (; j + 4 <= m; j += 4)
      all<K, 4, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
  }
  if (m - j >= 2) {
    all<K, 2, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
    j += 2;
  }
  if (j < m) all<K, 1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
}

// Kernels::batch.
template <class K>
void batch(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
           unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
           float* out) {
  if (n == 0) return;
  if (blend)
    schedule<K, true>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
  else
    schedule<K, false>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
}

}  // namespace batched
}  // namespace vorel
