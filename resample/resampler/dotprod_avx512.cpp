// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The AVX-512 kernels: the batch, the half-band decimator and the grouped
// kernel, sixteen lanes per vector. This unit alone is compiled for
// AVX-512 (see CMakeLists.txt) and is called only where the processor has
// it (dotprod.cpp); the one-output kernels stay AVX2's.
#include <immintrin.h>

#include <type_traits>

#include "batched.h"
#include "grouped.h"
#include "lanes.h"

namespace vorel {

namespace {

// AVX-512: a block of B jobs at a time, running along the rows one vector
// at a time, so that the B jobs' sums (C channels each) are independent
// chains long enough to hide the multiply-add latency, and their horizontal
// sums are folded together at the end of the block. The signal is read
// where each window lies, with unaligned loads: shifting the row in
// registers to each window's alignment instead (aligned loads, one permute
// per vector and job) measured slower once the rows were blended along a
// quadratic. Lanes outside a window are masked off the signal, so what lies
// around it (even a NaN) never reaches an output.

// The 16 lanes of a as 8 doubles, each the sum of two. (Masked forms rather
// than casts and plain extracts: GCC 12 warns about the undefined upper
// halves those carry.)
inline __m512d widen_sum(__m512 a) {
  const __m256 z = _mm256_setzero_ps();
  return _mm512_add_pd(_mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 0)),
                       _mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 1)));
}

// Pairwise sums of x and y, interleaved: {x0+x1, y0+y1, x2+x3, y2+y3, ...}.
inline __m512d fold2(__m512d x, __m512d y) {
  return _mm512_add_pd(_mm512_maskz_unpacklo_pd(0xff, x, y), _mm512_maskz_unpackhi_pd(0xff, x, y));
}

// Sums of 128-bit lanes 0+1 and 2+3 of x, then of y.
inline __m512d fold4(__m512d x, __m512d y) {
  return _mm512_add_pd(_mm512_maskz_shuffle_f64x2(0xff, x, y, 0x88),
                       _mm512_maskz_shuffle_f64x2(0xff, x, y, 0xdd));
}

// The low `n` lanes (none for n <= 0, all for n >= 16).
inline __mmask16 low_lanes(int n) {
  return __mmask16(n >= 16 ? 0xffffu : n <= 0 ? 0u : (1u << n) - 1);
}

// The B * C sums of a block (each in two parts) at once: widened to
// double, then folded in halves; job b's channel c goes to out[b][c].
template <unsigned B, unsigned C>
inline void store_sums(const __m512 (&acc)[2][B * C], float* const (&out)[B]) {
  __m512d d[8];
#pragma GCC unroll 8
  for (unsigned i = 0; i < 8; ++i)
    d[i] = i < B * C ? widen_sum(_mm512_add_ps(acc[0][i], acc[1][i])) : _mm512_setzero_pd();
  const __m512d sums = fold4(fold4(fold2(d[0], d[1]), fold2(d[2], d[3])),
                             fold4(fold2(d[4], d[5]), fold2(d[6], d[7])));
  alignas(32) float v[8];
  _mm256_store_ps(v, _mm512_maskz_cvtpd_ps(0xff, sums));
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b)
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) out[b][c] = v[b * C + c];
}

// Row vector t of each of a block's B jobs (t < nv): the row's own, or
// moved towards the next phase as c + a (d + b e) with the row's slope d
// and curvature e (f holds a, g holds b). A row the jobs share is loaded
// once for all.
template <unsigned B, bool Blend, bool Shared>
inline __attribute__((always_inline)) void row_vectors(
    const float* const (&row)[B], size_t blend, const __m512 (&f)[B], const __m512 (&g)[B],
    unsigned t, __m512 (&w)[B]) {
  __m512 k = _mm512_setzero_ps(), d = k, e = k;
  if (Shared) {
    k = _mm512_load_ps(row[0] + 16 * t);
    if constexpr (Blend) {
      d = _mm512_load_ps(row[0] + 16 * t + blend);
      e = _mm512_load_ps(row[0] + 16 * t + 2 * blend);
    }
  }
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    if constexpr (!Shared) {
      k = _mm512_load_ps(row[b] + 16 * t);
      if constexpr (Blend) {
        d = _mm512_load_ps(row[b] + 16 * t + blend);
        e = _mm512_load_ps(row[b] + 16 * t + 2 * blend);
      }
    }
    w[b] = Blend ? _mm512_fmadd_ps(f[b], _mm512_fmadd_ps(g[b], e, d), k) : k;
  }
}

// Jobs jobs[0], jobs[jstep], ... jobs[(B - 1) * jstep], channels ch0 to
// ch0 + C - 1, the signal read where the windows lie (unaligned loads).
// Only the last vector of a window can hold lanes past it.
template <unsigned B, unsigned C, bool Blend, bool Shared>
void block_avx512(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                             const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                             unsigned nchan, unsigned ch0, float* out_base) {
  const unsigned nv = (ntaps + 15) / 16;
  const __mmask16 m_top = low_lanes(int(ntaps) - int(16 * (nv - 1)));
  const float* row[B];
  const float* x[B];
  float* out[B];
  __m512 f[B], g[B];
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    const Job& job = jobs[size_t(b) * jstep];
    row[b] = table + job.row * rowstep;
    x[b] = hist + job.off + ch0 * stride;
    out[b] = out_base + size_t(job.out) * nchan + ch0;
    f[b] = _mm512_set1_ps(job.a);
    g[b] = _mm512_set1_ps(job.a * 0.5f - 0.5f);
  }
  __m512 acc[2][B * C];
#pragma GCC unroll 8
  for (unsigned i = 0; i < B * C; ++i) acc[0][i] = acc[1][i] = _mm512_setzero_ps();
  auto step = [&](unsigned t, bool last, auto odd)
                  __attribute__((always_inline)) {
    __m512 w[B];
    row_vectors<B, Blend, Shared>(row, blend, f, g, t, w);
#pragma GCC unroll 8
    for (unsigned b = 0; b < B; ++b)
#pragma GCC unroll 2
      for (unsigned c = 0; c < C; ++c) {
        const float* xc = x[b] + c * stride + 16 * t;
        const __m512 xv = last ? _mm512_maskz_loadu_ps(m_top, xc) : _mm512_loadu_ps(xc);
        __m512& sum = acc[decltype(odd)::value][b * C + c];
        sum = _mm512_fmadd_ps(w[b], xv, sum);
      }
  };
  const std::integral_constant<int, 0> even;
  const std::integral_constant<int, 1> odd;
  unsigned t = 0;
  for (; t + 2 < nv; t += 2) {
    step(t, false, even);
    step(t + 1, false, odd);
  }
  if (t + 1 < nv) {
    step(t, false, even);
    step(t + 1, true, odd);
  } else {
    step(t, true, even);
  }
  store_sums<B, C>(acc, out);
}

// The block kernel for the shared batch schedule (batched.h).
struct Avx512Blocks {
  template <unsigned B, unsigned C, bool Blend, bool Shared>
  static void block(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                    const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                    unsigned nchan, unsigned ch0, float* out) {
    block_avx512<B, C, Blend, Shared>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                      nchan, ch0, out);
  }
};

// The half-band decimator (Kernels::halfband) in lanes, like the grouped
// kernels: each step one aligned vector of coefficients against one
// broadcast sample, the row's two halves summed apart (the left from its
// start, the right from its end) so that each lane meets its small outer
// taps first; eight groups of 16 outputs at a time (sixteen sums to hide
// the multiply-adds' latency). Folded, summing pairs of unaligned vectors,
// it took a tenth longer: nearly every load crossed a cache line.
template <unsigned G>
inline __attribute__((always_inline)) void halfband_groups(const float* e, const float* o,
                                                           const float* g, unsigned k, float* y) {
  constexpr unsigned W = 16;
  const unsigned steps = k + W - 1, far = 2 * k + W - 2;
  __m512 a[G], b[G];
#pragma GCC unroll 8
  for (unsigned q = 0; q < G; ++q) a[q] = b[q] = _mm512_setzero_ps();
  // (Pointers walking both ways: indices computed in unsigned arithmetic
  // cost an instruction per load.)
  const float* lo = o;
  const float* hi = o + far;
  for (unsigned s = steps; s > 0; --s, g += 2 * W, ++lo, --hi) {
    const __m512 ta = _mm512_load_ps(g), tb = _mm512_load_ps(g + W);
#pragma GCC unroll 8
    for (unsigned q = 0; q < G; ++q) {
      a[q] = _mm512_fmadd_ps(ta, _mm512_set1_ps(lo[W * q]), a[q]);
      b[q] = _mm512_fmadd_ps(tb, _mm512_set1_ps(hi[W * q]), b[q]);
    }
  }
  const __m512 half = _mm512_set1_ps(0.5f);
#pragma GCC unroll 8
  for (unsigned q = 0; q < G; ++q)
    _mm512_storeu_ps(y + W * q, _mm512_fmadd_ps(half, _mm512_loadu_ps(e + W * q + k), _mm512_add_ps(a[q], b[q])));
}

void halfband(const float* e, const float* o, const float* g, unsigned k, unsigned n, float* y) {
  constexpr unsigned W = 16;
  unsigned i = 0;
  for (; i + 8 * W <= n; i += 8 * W) halfband_groups<8>(e + i, o + i, g, k, y + i);
  for (; i + 4 * W <= n; i += 4 * W) halfband_groups<4>(e + i, o + i, g, k, y + i);
  for (; i < n; i += W) halfband_groups<1>(e + i, o + i, g, k, y + i);
}

// The doubler (lanes.h): 16 lanes, eight frames per group. (The short stage
// after it is AVX2's, dotprod.cpp.)
struct Avx512Lanes {
  using T = __m512;
  using M = __mmask16;
  static constexpr unsigned W = 16;
  static T zero() { return _mm512_setzero_ps(); }
  static T load(const float* p) { return _mm512_load_ps(p); }
  static T bcast(const float* p) { return _mm512_set1_ps(*p); }
  static T fmadd(T a, T b, T c) { return _mm512_fmadd_ps(a, b, c); }
  static M lanes(int lo, int hi) { return M(((1u << hi) - 1) & ~((1u << lo) - 1)); }
  static void store(float* p, T a) { _mm512_storeu_ps(p, a); }
  static void store_masked(float* p, M m, T a) { _mm512_mask_storeu_ps(p, m, a); }
};

// (Masked forms rather than casts and plain extracts: GCC 12 warns about the
// undefined upper halves those carry.)
struct Avx512Groups {
  using T = __m512;
  using D = __m512d;
  static constexpr unsigned W = 16;
  static T zero() { return _mm512_setzero_ps(); }
  static T load(const float* p) { return _mm512_load_ps(p); }
  static T bcast(const float* p) { return _mm512_set1_ps(*p); }
  static T madd(T a, T b, T acc) { return _mm512_fmadd_ps(a, b, acc); }
  static D dzero() { return _mm512_setzero_pd(); }
  static D widen_add(D d, T a, int half) {
    const __m256 z = _mm256_setzero_ps();
    return _mm512_add_pd(d, _mm512_maskz_cvtps_pd(0xff, half ? _mm512_mask_extractf32x8_ps(z, 0xff, a, 1)
                                                              : _mm512_mask_extractf32x8_ps(z, 0xff, a, 0)));
  }
  static void store_half(float* p, D d) { _mm256_store_ps(p, _mm512_maskz_cvtpd_ps(0xff, d)); }
  static void storeu_half(float* p, D d) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(0xff, d)); }
};

}  // namespace

void batch_avx512(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
                  unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
                  float* out) {
  batched::batch<Avx512Blocks>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
}

void halfband_avx512(const float* e, const float* o, const float* g, unsigned k, unsigned n,
                     float* y) {
  halfband(e, o, g, k, n, y);
}

void doubler_avx512(const float* x, size_t xstride, const float* lanes, unsigned taps,
                    unsigned first, unsigned n, unsigned nchan, float* y, size_t ystride) {
  lanes::doubler<Avx512Lanes>(x, xstride, lanes, taps, first, n, nchan, y, ystride);
}

void groups_avx512(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
                   unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out) {
  grouped::groups<Avx512Groups>(gtable, typestride, steps, g, n, gstep, hist, stride, nchan, out);
}

}  // namespace vorel
