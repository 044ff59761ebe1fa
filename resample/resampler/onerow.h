// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one-output kernels, written once over a vector type: each translation
// unit that includes this header brings its own traits `V` (declared in an
// unnamed namespace, so each instantiation stays in its unit and is compiled
// with that unit's instruction set):
//   V::T                 a vector of V::W floats; V::U vectors per step
//   V::zero(), V::set1(f), V::load(p) (64-byte aligned), V::loadu(p), V::storeu(p, a)
//   V::add(a, b), V::madd(a, b, acc) (acc + a * b), V::hsum(a) (double)
//   V::kFoldInDouble: the U partial sums are added in double, not as vectors
// Only templates live here: an inline function compiled in two units with
// different instruction sets could be merged into the wrong one.
#pragma once

#include "dotprod.h"

namespace vorel {
namespace onerow {

// The coefficients of tap block i: the row's own, or moved towards the next
// phase by the quadratic through the row, its slope d and curvature e:
// c + a (d + b e), b = (a - 1) / 2.
template <class V, bool Interp>
inline __attribute__((always_inline)) typename V::T coef(const float* c, const float* d,
                                                         const float* e, typename V::T va,
                                                         typename V::T vb, unsigned i) {
  if constexpr (Interp)
    return V::madd(va, V::madd(vb, V::load(e + i), V::load(d + i)), V::load(c + i));
  else
    return V::load(c + i);
}

template <class V, bool Interp>
inline float coef1(const float* c, const float* d, const float* e, float a, float b, unsigned i) {
  return Interp ? c[i] + a * (d[i] + b * e[i]) : c[i];
}

// Channels x[0 .. C) against one row, U vectors per step (independent
// partial sums per channel, folded at the end and finished in double).
template <class V, unsigned C, bool Interp, unsigned U = V::U>
inline __attribute__((always_inline)) void dot(const float* c, const float* d, const float* e, float a, const float* const (&x)[C],
                unsigned n, double (&r)[C]) {
  constexpr unsigned W = V::W;
  const float b = a * 0.5f - 0.5f;  // exact
  const typename V::T va = V::set1(a), vb = V::set1(b);
  typename V::T acc[C][U];
#pragma GCC unroll 2
  for (unsigned ch = 0; ch < C; ++ch)
#pragma GCC unroll 16
    for (unsigned u = 0; u < U; ++u) acc[ch][u] = V::zero();
  unsigned i = 0;
  for (; i + U * W <= n; i += U * W) {
#pragma GCC unroll 16
    for (unsigned u = 0; u < U; ++u) {
      const typename V::T k = coef<V, Interp>(c, d, e, va, vb, i + u * W);
#pragma GCC unroll 2
      for (unsigned ch = 0; ch < C; ++ch) acc[ch][u] = V::madd(k, V::loadu(x[ch] + i + u * W), acc[ch][u]);
    }
  }
  for (; i + W <= n; i += W) {
    const typename V::T k = coef<V, Interp>(c, d, e, va, vb, i);
#pragma GCC unroll 2
    for (unsigned ch = 0; ch < C; ++ch) acc[ch][0] = V::madd(k, V::loadu(x[ch] + i), acc[ch][0]);
  }
#pragma GCC unroll 2
  for (unsigned ch = 0; ch < C; ++ch) {
    if constexpr (V::kFoldInDouble) {
      // Scalar partial sums, each large where the window's centre lies:
      // added in double, so that their rounding does not add up.
      double t = 0.0;
      for (unsigned u = 0; u < U; ++u) t += V::hsum(acc[ch][u]);
      r[ch] = t;
    } else {
      typename V::T s = acc[ch][0];
#pragma GCC unroll 16
      for (unsigned u = 1; u < U; ++u) s = V::add(s, acc[ch][u]);
      r[ch] = V::hsum(s);
    }
  }
  for (; i < n; ++i) {
    const float k = coef1<V, Interp>(c, d, e, a, b, i);
    for (unsigned ch = 0; ch < C; ++ch) r[ch] += double(k) * double(x[ch][i]);
  }
}

template <class V>
double dot1(const float* c, const float* x, unsigned n) {
  double r[1];
  dot<V, 1, false>(c, nullptr, nullptr, 0.0f, {x}, n, r);
  return r[0];
}

template <class V>
void dot_pair(const float* c, const float* x0, const float* x1, unsigned n, double* r0,
              double* r1) {
  double r[2];
  dot<V, 2, false>(c, nullptr, nullptr, 0.0f, {x0, x1}, n, r);
  *r0 = r[0];
  *r1 = r[1];
}

template <class V>
double dot_interp(const float* c, const float* d, const float* e, float a, const float* x,
                  unsigned n) {
  double r[1];
  dot<V, 1, true>(c, d, e, a, {x}, n, r);
  return r[0];
}

template <class V>
void dot_pair_interp(const float* c, const float* d, const float* e, float a, const float* x0,
                     const float* x1, unsigned n, double* r0, double* r1) {
  double r[2];
  dot<V, 2, true>(c, d, e, a, {x0, x1}, n, r);
  *r0 = r[0];
  *r1 = r[1];
}

// Every job of a batch, one at a time: channels in pairs share the
// coefficients, an odd one goes alone.
template <class V>
void batch(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
           unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
           float* out_base) {
  for (unsigned j = 0; j < m; ++j) {
    const Job& job = jobs[size_t(j) * jstep];
    const float* c = table + job.row * rowstep;
    const float* x = hist + job.off;
    float* out = out_base + size_t(job.out) * nchan;
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2) {
      const float* x0 = x + ch * stride;
      double y[2];
      if (blend)
        dot<V, 2, true>(c, c + blend, c + 2 * blend, job.a, {x0, x0 + stride}, n, y);
      else
        dot<V, 2, false>(c, nullptr, nullptr, 0.0f, {x0, x0 + stride}, n, y);
      out[ch] = static_cast<float>(y[0]);
      out[ch + 1] = static_cast<float>(y[1]);
    }
    if (ch < nchan) {
      const float* x0 = x + ch * stride;
      double y[1];
      if (blend)
        dot<V, 1, true>(c, c + blend, c + 2 * blend, job.a, {x0}, n, y);
      else
        dot<V, 1, false>(c, nullptr, nullptr, 0.0f, {x0}, n, y);
      out[ch] = static_cast<float>(y[0]);
    }
  }
}

// The half-band decimator (Kernels::halfband): four vectors of outputs at
// a time, each tap's coefficient broadcast once for all of them (named
// sums: an array of them was kept in memory).
template <class V>
void halfband(const float* e, const float* o, const float* g, unsigned k, unsigned n, float* y) {
  using T = typename V::T;
  constexpr unsigned W = V::W;
  const T half = V::set1(0.5f);
  auto pair = [&](unsigned i, unsigned j) {
    return V::add(V::loadu(o + i + k + j), V::loadu(o + i + k - 1 - j));
  };
  unsigned i = 0;
  for (; i + 4 * W <= n; i += 4 * W) {
    T s0 = V::zero(), s1 = s0, s2 = s0, s3 = s0;
    // The pair's two frames by pointers walking apart, each vector a fixed
    // distance on (indices would cost an address computation each).
    const float* up = o + i + 2 * k - 1;
    const float* down = o + i;
    for (unsigned j = k; j-- > 0; --up, ++down) {
      const T gj = V::set1(g[j]);
      s0 = V::madd(gj, V::add(V::loadu(up), V::loadu(down)), s0);
      s1 = V::madd(gj, V::add(V::loadu(up + W), V::loadu(down + W)), s1);
      s2 = V::madd(gj, V::add(V::loadu(up + 2 * W), V::loadu(down + 2 * W)), s2);
      s3 = V::madd(gj, V::add(V::loadu(up + 3 * W), V::loadu(down + 3 * W)), s3);
    }
    V::storeu(y + i, V::madd(half, V::loadu(e + i + k), s0));
    V::storeu(y + i + W, V::madd(half, V::loadu(e + i + k + W), s1));
    V::storeu(y + i + 2 * W, V::madd(half, V::loadu(e + i + k + 2 * W), s2));
    V::storeu(y + i + 3 * W, V::madd(half, V::loadu(e + i + k + 3 * W), s3));
  }
  for (; i < n; i += W) {
    T s = V::zero();
    for (unsigned j = k; j-- > 0;) s = V::madd(V::set1(g[j]), pair(i, j), s);
    V::storeu(y + i, V::madd(half, V::loadu(e + i + k), s));
  }
}

// The kernel table of one instruction set.
template <class V>
constexpr Kernels table(const char* name) {
  return {name,     dot1<V>,      dot_pair<V>, dot_interp<V>, dot_pair_interp<V>,
          batch<V>, halfband<V>, 0,           nullptr,       nullptr,
          nullptr,  0,           nullptr,       0};
}

}  // namespace onerow
}  // namespace vorel
