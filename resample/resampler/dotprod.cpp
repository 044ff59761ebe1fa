// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOREL_X86 1
#endif

#include <type_traits>

#include "cpu.h"

namespace vorel {

#ifdef VOREL_X86
// The grouped kernel for AVX-512 (dotprod_avx512.cpp).
void groups_avx512(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
                   unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out);
#endif

namespace {

#ifdef VOREL_X86

// AVX-512: a block of B jobs at a time, running along the rows one vector
// at a time, so that the B jobs' sums (C channels each) are independent
// chains long enough to hide the multiply-add latency, and their horizontal
// sums are folded together at the end of the block. The signal is read
// where each window lies, with unaligned loads: shifting the row in
// registers to each window's alignment instead (aligned loads, one permute
// per vector and job) measured slower once the rows were blended along a
// quadratic. Lanes outside a window are masked off the signal, so what lies
// around it (even a NaN) never reaches an output.
#define VOREL_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))

// The 16 lanes of a as 8 doubles, each the sum of two. (Masked forms rather
// than casts and plain extracts: GCC 12 warns about the undefined upper
// halves those carry.)
VOREL_AVX512 inline __m512d widen_sum(__m512 a) {
  const __m256 z = _mm256_setzero_ps();
  return _mm512_add_pd(_mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 0)),
                       _mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 1)));
}

// Pairwise sums of x and y, interleaved: {x0+x1, y0+y1, x2+x3, y2+y3, ...}.
VOREL_AVX512 inline __m512d fold2(__m512d x, __m512d y) {
  return _mm512_add_pd(_mm512_maskz_unpacklo_pd(0xff, x, y), _mm512_maskz_unpackhi_pd(0xff, x, y));
}

// Sums of 128-bit lanes 0+1 and 2+3 of x, then of y.
VOREL_AVX512 inline __m512d fold4(__m512d x, __m512d y) {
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
VOREL_AVX512 inline void store_sums(const __m512 (&acc)[2][B * C], float* const (&out)[B]) {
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
VOREL_AVX512 inline __attribute__((always_inline)) void row_vectors(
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
VOREL_AVX512 void block_avx512(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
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
                  __attribute__((always_inline, target("avx512f,avx512dq,avx2,fma"))) {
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

// One block of B jobs over channels ch, ch + 1, ... in runs of C.
template <unsigned B, unsigned C, bool Blend>
VOREL_AVX512 void block_runs(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                             const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                             unsigned nchan, unsigned ch, float* out) {
  bool shared = true;
  for (unsigned b = 1; b < B; ++b) shared = shared && jobs[size_t(b) * jstep].row == jobs[0].row;
  for (; ch + C <= nchan; ch += C) {
    if (shared)
      block_avx512<B, C, Blend, true>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                      nchan, ch, out);
    else
      block_avx512<B, C, Blend, false>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                       nchan, ch, out);
  }
}

// One block of B jobs over all channels: in pairs, an odd one alone.
template <unsigned B, bool Blend>
VOREL_AVX512 void block_all(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                            const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                            unsigned nchan, float* out) {
  block_runs<B, 2, Blend>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan, 0, out);
  if (nchan % 2)
    block_runs<B, 1, Blend>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan,
                            nchan - 1, out);
}

template <bool Blend>
VOREL_AVX512 void batch_avx512_t(const float* table, size_t rowstep, size_t blend, unsigned n,
                                 const Job* jobs, unsigned m, unsigned jstep, const float* hist,
                                 size_t stride, unsigned nchan, float* out) {
  unsigned j = 0;
  auto at = [&](unsigned i) { return jobs + size_t(i) * jstep; };
  if (nchan == 1) {
    for (; j + 8 <= m; j += 8)
      block_runs<8, 1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, 1, 0, out);
    if (m - j >= 4) {
      block_runs<4, 1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, 1, 0, out);
      j += 4;
    }
  } else {
    for (; j + 4 <= m; j += 4)
      block_all<4, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
  }
  if (m - j >= 2) {
    block_all<2, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
    j += 2;
  }
  if (j < m) block_all<1, Blend>(table, rowstep, blend, n, at(j), jstep, hist, stride, nchan, out);
}

VOREL_AVX512 void batch_avx512(const float* table, size_t rowstep, size_t blend, unsigned n,
                               const Job* jobs, unsigned m, unsigned jstep, const float* hist,
                               size_t stride, unsigned nchan, float* out) {
  if (n == 0) return;
  if (blend)
    batch_avx512_t<true>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
  else
    batch_avx512_t<false>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
}

// The half-band decimator (Kernels::halfband), four vectors of 16 outputs
// at a time, as the one-output kernels' template does it with 8 lanes.
VOREL_AVX512 void halfband_avx512(const float* e, const float* o, const float* g, unsigned k,
                                  unsigned n, float* y) {
  constexpr unsigned W = 16;
  const __m512 half = _mm512_set1_ps(0.5f);
  auto pair = [&](unsigned i, unsigned j) __attribute__((always_inline, target("avx512f"))) {
    return _mm512_add_ps(_mm512_loadu_ps(o + i + k + j), _mm512_loadu_ps(o + i + k - 1 - j));
  };
  auto finish = [&](unsigned i, __m512 s) __attribute__((always_inline, target("avx512f,fma"))) {
    _mm512_storeu_ps(y + i, _mm512_fmadd_ps(half, _mm512_loadu_ps(e + i + k), s));
  };
  unsigned i = 0;
  for (; i + 4 * W <= n; i += 4 * W) {
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (unsigned j = k; j-- > 0;) {
      const __m512 gj = _mm512_set1_ps(g[j]);
      s0 = _mm512_fmadd_ps(gj, pair(i, j), s0);
      s1 = _mm512_fmadd_ps(gj, pair(i + W, j), s1);
      s2 = _mm512_fmadd_ps(gj, pair(i + 2 * W, j), s2);
      s3 = _mm512_fmadd_ps(gj, pair(i + 3 * W, j), s3);
    }
    finish(i, s0);
    finish(i + W, s1);
    finish(i + 2 * W, s2);
    finish(i + 3 * W, s3);
  }
  for (; i < n; i += W) {
    __m512 s = _mm512_setzero_ps();
    for (unsigned j = k; j-- > 0;) s = _mm512_fmadd_ps(_mm512_set1_ps(g[j]), pair(i, j), s);
    finish(i, s);
  }
}

#endif

}  // namespace

const Kernels* kernels_for(Isa isa) {
  if (!cpu_has(isa)) return nullptr;
  switch (isa) {
#ifdef VOREL_X86
    case Isa::sse2: return &kSse2Kernels;
    case Isa::avx2: return &kAvx2Kernels;
    case Isa::avx512: {
      // The one-output kernels stay AVX2: only the batched path gains from
      // wider registers. (Made at the first call: the AVX2 table is another
      // unit's object.)
      static const Kernels k = {"avx512", kAvx2Kernels.dot, kAvx2Kernels.dot_pair,
                                kAvx2Kernels.dot_interp, kAvx2Kernels.dot_pair_interp,
                                batch_avx512, halfband_avx512, 16, groups_avx512};
      return &k;
    }
#endif
    case Isa::generic: return &kGenericKernels;
    default: return nullptr;
  }
}

const Kernels& kernels() {
  const Kernels* k = kernels_for(chosen_isa());
  return k ? *k : kGenericKernels;
}

}  // namespace vorel
