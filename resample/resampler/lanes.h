// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The doubler and the short stage after it (Kernels::doubler with its lane
// or folded table, Kernels::widen, Kernels::short_jobs), written once over
// a vector type: each translation unit that includes this header brings
// its own traits `V` (in an unnamed namespace, so each instantiation stays
// in its unit and is compiled with that unit's instruction set):
//   V::T, V::W (lanes), V::M (a set of lanes for a masked store)
//   V::zero(), V::load(p) (aligned), V::bcast(p) (*p in every lane)
//   V::fmadd(a, b, c) (a * b + c, fused)
//   V::lanes(lo, hi) (lanes lo to hi - 1), V::store(p, a), V::store_masked(p, m, a)
// and for the folded doubler and the short stage:
//   V::loadu(p), V::set1(f), V::mul(a, b), V::add(a, b)
//   V::sums(v) (the sums of W vectors, in order, each by the same tree of shuffles)
//   V::zip(a, b, lo, hi) (a0 b0 a1 b1 ... into lo, then on into hi)
// Only templates live here: an inline function compiled in two units with
// different instruction sets could be merged into the wrong one.
#pragma once

#include "dotprod.h"

namespace vorel {
namespace lanes {

// Makes the compiler keep v in a register: a value used twice is otherwise
// loaded again as each instruction's memory operand, and loads are what
// the folded doubler runs short of.
template <class T>
inline __attribute__((always_inline)) void in_register(T& v) {
  asm("" : "+v"(v));
}

// W / 2 input frames per group make W outputs in order, one per lane, a
// frame broadcast at each step against the step's lanes (unaligned signal
// vectors where each window starts would cross a cache line most of the
// time; broadcasts and aligned steps never do). A step serves G groups of
// C channels; with Masked, only the lanes in `keep` are stored.
template <class V, unsigned G, unsigned C, bool Masked>
inline __attribute__((always_inline)) void doubler_groups(const float* x, size_t xstride,
                                                          const float* lanes, unsigned steps,
                                                          float* y, size_t ystride,
                                                          typename V::M keep) {
  using T = typename V::T;
  constexpr unsigned W = V::W, F = W / 2;
  T s[C][G];
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 16
    for (unsigned g = 0; g < G; ++g) s[c][g] = V::zero();
  // The steps from both ends inwards, each end's table and frames followed
  // by pointers of their own (indices from the far end cost an address
  // computation each, on ports the multiply-adds use with AVX2).
  const float* lo_t = lanes;
  const float* hi_t = lanes + size_t(W) * (steps - 1);
  const float* lo_x[C];
  const float* hi_x[C];
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c) {
    lo_x[c] = x + c * xstride;
    hi_x[c] = lo_x[c] + (steps - 1);
  }
  auto step = [&](const float* t, const float* const (&xk)[C]) __attribute__((always_inline)) {
    const T v = V::load(t);
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 16
      for (unsigned g = 0; g < G; ++g) s[c][g] = V::fmadd(v, V::bcast(xk[c] + F * g), s[c][g]);
  };
  for (unsigned k = steps / 2; k > 0; --k) {
    step(lo_t, lo_x);
    step(hi_t, hi_x);
    lo_t += W;
    hi_t -= W;
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) {
      ++lo_x[c];
      --hi_x[c];
    }
  }
  if (steps % 2) step(lo_t, lo_x);
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 16
    for (unsigned g = 0; g < G; ++g) {
      float* yg = y + c * ystride + W * g;
      if constexpr (Masked)
        V::store_masked(yg, keep, s[c][g]);
      else
        V::store(yg, s[c][g]);
    }
}

// Pairs first .. first + n - 1 of the groups from x: a lone group where
// the first or the last is cut, G at a time between.
template <class V, unsigned C>
void doubler_runs(const float* x, size_t xstride, const float* lanes, unsigned steps,
                  unsigned first, unsigned n, float* y, size_t ystride) {
  constexpr unsigned F = V::W / 2, G = V::W / C;  // W sums a step, as many as the lanes
  const unsigned end = first + n;
  float* y0 = y - 2 * first;  // where pair 0 would go
  const typename V::M all = V::lanes(0, int(V::W));
  unsigned i = first - first % F;
  while (i < end) {
    if (i < first || i + F > end) {
      const int lo = i < first ? int(first - i) : 0, hi = i + F > end ? int(end - i) : int(F);
      doubler_groups<V, 1, C, true>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride,
                                    V::lanes(2 * lo, 2 * hi));
      i += F;
    } else if (i + F * G <= end) {
      doubler_groups<V, G, C, false>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride, all);
      i += F * G;
    } else {
      doubler_groups<V, 1, C, false>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride, all);
      i += F;
    }
  }
}

// Kernels::doubler (W / 2 frames per group).
template <class V>
void doubler(const float* x, size_t xstride, const float* lanes, unsigned taps, unsigned first,
             unsigned n, unsigned nchan, float* y, size_t ystride) {
  // Lane l's window starts l frames into its group's.
  const unsigned steps = taps + V::W / 2 - 1;
  unsigned c = 0;
  for (; c + 2 <= nchan; c += 2)
    doubler_runs<V, 2>(x + c * xstride, xstride, lanes, steps, first, n, y + c * ystride, ystride);
  if (c < nchan)
    doubler_runs<V, 1>(x + c * xstride, xstride, lanes, steps, first, n, y + c * ystride, ystride);
}

// Kernels::doubler with a folded table (where Kernels::widen is set), x
// holding each frame's vector of the W frames from it at x + W * frame.
// Each of the two rows is symmetric about its centre (row 0 about tap a = taps / 2
// - 1, row 1 about a + 1/2), so a frame's two outputs are
//   y0 = sum over d of e0[d] (x[a - d] + x[a + d]), e0[0] being c_0[a] / 2,
//   y1 = sum over d of e1[d] (x[a - d] + x[a + 1 + d]),
// half the multiply-adds of the rows themselves, the other half being
// additions (which processors with a separate adder run beside them). Lanes
// hold consecutive frames and do the same operations in the same order, so
// no result depends on where a vector started. Two partial sums per output
// (even and odd steps) keep the multiply-adds' latency covered; G vectors
// of frames share each step's coefficients.
template <class V, unsigned C, unsigned G>
inline __attribute__((always_inline)) void folded_block(const float* x, size_t xstride,
                                                        const float* fold, unsigned taps,
                                                        float* y, size_t ystride, unsigned have) {
  using T = typename V::T;
  constexpr unsigned W = V::W;
  const unsigned half = taps / 2;
  T s0[C][G][2], s1[C][G][2], r1[C][G];
  // Both ends walk by pointers of their own: offsets from a shared index
  // would cost an address computation each on the ports the arithmetic uses.
  const float* lo[C];
  const float* hi[C];
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c) {
    lo[c] = x + c * xstride;
    hi[c] = lo[c] + size_t(W) * (taps - 2);
#pragma GCC unroll 4
    for (unsigned g = 0; g < G; ++g) {
      s0[c][g][0] = s0[c][g][1] = s1[c][g][0] = s1[c][g][1] = V::zero();
      r1[c][g] = V::load(hi[c] + W * (W * g + 1));
    }
  }
  // Step s takes d = half - 1 - s: the small outer taps first, so that the
  // rounding of the large sums comes last.
  auto step = [&](unsigned p) __attribute__((always_inline)) {
    T e0 = V::load(fold), e1 = V::load(fold + W);
    in_register(e0);
    in_register(e1);
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) {
#pragma GCC unroll 4
      for (unsigned g = 0; g < G; ++g) {
        T l = V::load(lo[c] + W * W * g), r0 = V::load(hi[c] + W * W * g);
        in_register(l);
        in_register(r0);
        s0[c][g][p] = V::fmadd(e0, V::add(l, r0), s0[c][g][p]);
        s1[c][g][p] = V::fmadd(e1, V::add(l, r1[c][g]), s1[c][g][p]);
        r1[c][g] = r0;
      }
      lo[c] += W;
      hi[c] -= W;
    }
    fold += 2 * W;
  };
  // Four steps a turn where registers allow (fewer pointer updates; two
  // vectors of a lone channel would spill).
  unsigned k = half;
  if (G == 1)
    for (; k >= 4; k -= 4) {
      step(0);
      step(1);
      step(0);
      step(1);
    }
  for (; k >= 2; k -= 2) {
    step(0);
    step(1);
  }
  if (k) step(0);
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 4
    for (unsigned g = 0; g < G; ++g) {
      const T y0 = V::add(s0[c][g][0], s0[c][g][1]), y1 = V::add(s1[c][g][0], s1[c][g][1]);
      T lo, hi;
      V::zip(y0, y1, lo, hi);
      float* yg = y + c * ystride + 2 * W * g;
      const unsigned hg = have > W * g ? have - W * g : 0;
      if (hg >= W) {
        V::store(yg, lo);
        V::store(yg + W, hi);
      } else {
        V::store_masked(yg, V::lanes(0, int(2 * hg < W ? 2 * hg : W)), lo);
        if (2 * hg > W) V::store_masked(yg + W, V::lanes(0, int(2 * hg - W)), hi);
      }
    }
}

template <class V, unsigned C>
void folded_runs(const float* x, size_t xstride, const float* fold, unsigned taps, unsigned n,
                 float* y, size_t ystride) {
  // Two vectors of one channel, or one of each of a pair, share a step's
  // coefficients (more leaves too few of AVX2's registers).
  constexpr unsigned W = V::W, G = C == 1 ? 2 : 1;
  unsigned i = 0;
  for (; i + G * W <= n; i += G * W)
    folded_block<V, C, G>(x + W * i, xstride, fold, taps, y + 2 * i, ystride, G * W);
  for (; i < n; i += W)
    folded_block<V, C, 1>(x + W * i, xstride, fold, taps, y + 2 * i, ystride, n - i);
}

// Kernels::widen.
template <class V>
void widen(const float* x, unsigned n, float* w) {
  for (unsigned f = 0; f < n; ++f) V::store(w + size_t(V::W) * f, V::loadu(x + f));
}

// Kernels::doubler, folded.
template <class V>
void folded_doubler(const float* x, size_t xstride, const float* fold, unsigned taps, unsigned first,
                    unsigned n, unsigned nchan, float* y, size_t ystride) {
  x += size_t(V::W) * first;
  unsigned c = 0;
  for (; c + 2 <= nchan; c += 2)
    folded_runs<V, 2>(x + c * xstride, xstride, fold, taps, n, y + c * ystride, ystride);
  if (c < nchan) folded_runs<V, 1>(x + c * xstride, xstride, fold, taps, n, y + c * ystride, ystride);
}

// The short stage: W sums at a time, W / 2 jobs against a pair of channels
// or W against one, each job's products summed in order, then folded by
// V::sums. A block short of jobs repeats its last one and leaves the copies
// unstored, so that every sum is formed the same way however the work was
// cut.
template <class V, unsigned C>
inline __attribute__((always_inline)) typename V::T short_block(const float* table, const ShortJob* jobs,
                                                                unsigned have, const float* hist,
                                                                size_t stride, unsigned ch) {
  using T = typename V::T;
  constexpr unsigned W = V::W, J = W / C, NV = kShortTaps / W;
  T acc[W];
#pragma GCC unroll 16
  for (unsigned j = 0; j < J; ++j) {
    const ShortJob& job = jobs[j < have ? j : have - 1];
    const float* c = table + size_t(job.place >> 24) * kShortRow;
    const float a = float(job.place & 0xffffffu) * 0x1p-23f;
    const T f = V::set1(a), g = V::set1(a * 0.5f - 0.5f);
    T w[NV];
#pragma GCC unroll 4
    for (unsigned v = 0; v < NV; ++v)
      w[v] = V::fmadd(f, V::fmadd(g, V::load(c + 2 * kShortPart + W * v), V::load(c + kShortPart + W * v)),
                      V::load(c + W * v));
#pragma GCC unroll 2
    for (unsigned k = 0; k < C; ++k) {
      const float* x = hist + job.off + (ch + k) * stride;
      T p = V::mul(w[0], V::loadu(x));
#pragma GCC unroll 4
      for (unsigned v = 1; v < NV; ++v) p = V::fmadd(w[v], V::loadu(x + W * v), p);
      acc[C * j + k] = p;
    }
  }
  return V::sums(acc);
}

// Kernels::short_jobs.
template <class V>
void short_jobs(const float* table, const ShortJob* jobs, unsigned m, const float* hist, size_t stride,
                unsigned nchan, float* out) {
  constexpr unsigned W = V::W;
  static_assert(kShortTaps % W == 0 && kShortPart % W == 0, "whole vectors");
  if (nchan <= 2) {
    // The W sums are W / 2 consecutive stereo frames or W mono ones.
    const unsigned J = W / nchan;
    for (unsigned j = 0; j < m; j += J) {
      const unsigned have = m - j < J ? m - j : J;
      const typename V::T s = nchan == 2 ? short_block<V, 2>(table, jobs + j, have, hist, stride, 0)
                                         : short_block<V, 1>(table, jobs + j, have, hist, stride, 0);
      float* o = out + size_t(j) * nchan;
      if (have == J)
        V::store(o, s);
      else
        V::store_masked(o, V::lanes(0, int(have * nchan)), s);
    }
    return;
  }
  alignas(64) float v[W];
  for (unsigned j = 0; j < m; j += W / 2) {
    const unsigned have = m - j < W / 2 ? m - j : W / 2;
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2) {
      V::store(v, short_block<V, 2>(table, jobs + j, have, hist, stride, ch));
      for (unsigned i = 0; i < have; ++i) {
        out[size_t(j + i) * nchan + ch] = v[2 * i];
        out[size_t(j + i) * nchan + ch + 1] = v[2 * i + 1];
      }
    }
    if (ch < nchan) {
      V::store(v, short_block<V, 1>(table, jobs + j, have, hist, stride, ch));
      for (unsigned i = 0; i < have; ++i) out[size_t(j + i) * nchan + ch] = v[i];
    }
  }
}

}  // namespace lanes
}  // namespace vorel
