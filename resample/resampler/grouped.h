// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The grouped kernel (Kernels::groups), written once over a vector type:
// each lane of a vector is one output of a group of consecutive outputs, so
// a coefficient vector is one aligned load and the signal one broadcast
// float per step and channel. Per multiply-add that reads far fewer bytes
// than a window of unaligned signal vectors against a shared row, which is
// what bounded the one-output kernels. Each translation unit that includes
// this header brings its own traits `V` (in an unnamed namespace):
//   V::T, V::W lanes; V::D, a vector of W / 2 doubles
//   V::zero(), V::load(p) (aligned), V::bcast(p) (*p in every lane),
//   V::madd(a, b, acc) (acc + a * b), V::dzero(),
//   V::widen_add(d, a, half) (d + lanes [half * W / 2, (half + 1) * W / 2) of a in double),
//   V::store_half(p, d) (the W / 2 doubles of d rounded to float at p; p
//   aligned), V::storeu_half(p, d) (the same, p unaligned)
#pragma once

#include "dotprod.h"

namespace vorel {
namespace grouped {

// G groups (one table type when Shared) over channels ch0 .. ch0 + C - 1.
template <class V, unsigned G, unsigned C, bool Shared>
inline __attribute__((always_inline)) void block(const float* gtable, size_t typestride,
                                                 GroupSteps steps, const Group* g, unsigned gstep,
                                                 const float* hist, size_t stride, unsigned nchan,
                                                 unsigned ch0, float* out_base) {
  using T = typename V::T;
  using D = typename V::D;
  constexpr unsigned W = V::W;
  const float* t[G];
  const float* x[G][C];
#pragma GCC unroll 8
  for (unsigned b = 0; b < G; ++b) {
    const Group& gr = g[size_t(b) * gstep];
    t[b] = gtable + gr.type * typestride;
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) x[b][c] = hist + gr.off + (ch0 + c) * stride;
  }
  D d[G * C][2];
#pragma GCC unroll 16
  for (unsigned i = 0; i < G * C; ++i) d[i][0] = d[i][1] = V::dzero();
  for (unsigned k0 = 0, k1; k0 < steps.nk; k0 = k1) {
    k1 = k0 < steps.fine0   ? steps.fine0
         : k0 < steps.fine1 ? (k0 + kGroupSegment < steps.fine1 ? k0 + kGroupSegment : steps.fine1)
                            : steps.nk;
    T acc[G * C];
#pragma GCC unroll 16
    for (unsigned i = 0; i < G * C; ++i) acc[i] = V::zero();
#pragma GCC unroll 4
    for (unsigned k = k0; k < k1; ++k) {
      T cv = V::zero();
      if constexpr (Shared) cv = V::load(t[0] + size_t(k) * W);
#pragma GCC unroll 8
      for (unsigned b = 0; b < G; ++b) {
        if constexpr (!Shared) cv = V::load(t[b] + size_t(k) * W);
#pragma GCC unroll 2
        for (unsigned c = 0; c < C; ++c)
          acc[b * C + c] = V::madd(cv, V::bcast(x[b][c] + k), acc[b * C + c]);
      }
    }
#pragma GCC unroll 16
    for (unsigned i = 0; i < G * C; ++i) {
      d[i][0] = V::widen_add(d[i][0], acc[i], 0);
      d[i][1] = V::widen_add(d[i][1], acc[i], 1);
    }
  }
#pragma GCC unroll 8
  for (unsigned b = 0; b < G; ++b) {
    const Group& gr = g[size_t(b) * gstep];
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) {
      float* o = out_base + ch0 + c;
      if (nchan == 1 && gr.lo == 0 && gr.hi == W) {
        // A lone channel's whole group: its outputs lie side by side.
        V::storeu_half(o + gr.out, d[b * C + c][0]);
        V::storeu_half(o + gr.out + W / 2, d[b * C + c][1]);
        continue;
      }
      alignas(64) float v[W];
      V::store_half(v, d[b * C + c][0]);
      V::store_half(v + W / 2, d[b * C + c][1]);
      for (unsigned lane = gr.lo; lane < gr.hi; ++lane)
        o[(long(gr.out) + long(lane)) * long(nchan)] = v[lane];
    }
  }
}

template <class V, unsigned G, unsigned C>
inline __attribute__((always_inline)) void run(const float* gtable, size_t typestride,
                                               GroupSteps steps, const Group* g, unsigned gstep,
                                               const float* hist, size_t stride, unsigned nchan,
                                               unsigned ch0, float* out) {
  bool shared = true;
  for (unsigned b = 1; b < G; ++b) shared = shared && g[size_t(b) * gstep].type == g[0].type;
  if (shared)
    block<V, G, C, true>(gtable, typestride, steps, g, gstep, hist, stride, nchan, ch0, out);
  else
    block<V, G, C, false>(gtable, typestride, steps, g, gstep, hist, stride, nchan, ch0, out);
}

// G groups over every channel: in pairs, an odd one alone.
template <class V, unsigned G>
void all_channels(const float* gtable, size_t typestride, GroupSteps steps, const Group* g,
                  unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out) {
  unsigned ch = 0;
  for (; ch + 2 <= nchan; ch += 2)
    run<V, G, 2>(gtable, typestride, steps, g, gstep, hist, stride, nchan, ch, out);
  if (ch < nchan) run<V, G, 1>(gtable, typestride, steps, g, gstep, hist, stride, nchan, ch, out);
}

// Kernels::groups: blocks of four groups (eight for a lone channel), so that
// eight independent sums hide the multiply-add latency, then what is left.
template <class V>
void groups(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
            unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out) {
  unsigned i = 0;
  auto at = [&](unsigned j) { return g + size_t(j) * gstep; };
  if (nchan == 1)
    for (; i + 8 <= n; i += 8)
      run<V, 8, 1>(gtable, typestride, steps, at(i), gstep, hist, stride, 1, 0, out);
  for (; i + 4 <= n; i += 4)
    all_channels<V, 4>(gtable, typestride, steps, at(i), gstep, hist, stride, nchan, out);
  if (n - i >= 2) {
    all_channels<V, 2>(gtable, typestride, steps, at(i), gstep, hist, stride, nchan, out);
    i += 2;
  }
  if (i < n) all_channels<V, 1>(gtable, typestride, steps, at(i), gstep, hist, stride, nchan, out);
}

}  // namespace grouped
}  // namespace vorel
