#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOREL_X86 1
#endif

namespace vorel {

namespace {

// One job at a time through the per-output kernels: channels in pairs share
// the coefficient loads, a lone channel blends its two sums in double. The
// blend's slope (next row minus this one) goes to `scratch` once per group.
template <class Dot, class Dot2, class DotPair, class DotPairInterp>
void group_each(Dot dot, Dot2 dot2, DotPair dot_pair, DotPairInterp dot_pair_interp,
                const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                unsigned jstep, const float* hist, size_t stride, unsigned nchan, float* out_base,
                float* scratch) {
  if (d) {
    for (unsigned i = 0; i < n; ++i) scratch[i] = d[i] - c[i];
    d = scratch;
  }
  for (unsigned j = 0; j < m; ++j) {
    const Job& job = jobs[size_t(j) * jstep];
    const float* x = hist + job.off;
    float* out = out_base + size_t(job.out) * nchan;
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2) {
      double y0, y1;
      const float* x0 = x + ch * stride;
      if (d)
        dot_pair_interp(c, d, job.a, x0, x0 + stride, n, &y0, &y1);
      else
        dot_pair(c, x0, x0 + stride, n, &y0, &y1);
      out[ch] = static_cast<float>(y0);
      out[ch + 1] = static_cast<float>(y1);
    }
    if (ch < nchan) {
      const float* x0 = x + ch * stride;
      if (d) {
        double y0, y1;
        dot2(c, d, x0, n, &y0, &y1);
        out[ch] = static_cast<float>(y0 + double(job.a) * y1);
      } else {
        out[ch] = static_cast<float>(dot(c, x0, n));
      }
    }
  }
}

#ifdef VOREL_X86

// Baseline x86-64 (SSE2), four lanes per accumulator.
double hsum_sse(__m128 a) {
  const __m128d s = _mm_add_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(_mm_movehl_ps(a, a)));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

double dot_sse2(const float* c, const float* x, unsigned n) {
  __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  unsigned i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(c + i), _mm_loadu_ps(x + i)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(c + i + 4), _mm_loadu_ps(x + i + 4)));
    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(c + i + 8), _mm_loadu_ps(x + i + 8)));
    a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(c + i + 12), _mm_loadu_ps(x + i + 12)));
  }
  for (; i + 4 <= n; i += 4)
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(c + i), _mm_loadu_ps(x + i)));
  double r = hsum_sse(_mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)));
  for (; i < n; ++i) r += double(c[i]) * double(x[i]);
  return r;
}

void dot2_sse2(const float* c0, const float* c1, const float* x, unsigned n,
               double* r0, double* r1) {
  __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 x0 = _mm_loadu_ps(x + i), x1 = _mm_loadu_ps(x + i + 4);
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(c0 + i), x0));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(c0 + i + 4), x1));
    b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_load_ps(c1 + i), x0));
    b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_load_ps(c1 + i + 4), x1));
  }
  double ra = hsum_sse(_mm_add_ps(a0, a1)), rb = hsum_sse(_mm_add_ps(b0, b1));
  for (; i < n; ++i) {
    ra += double(c0[i]) * double(x[i]);
    rb += double(c1[i]) * double(x[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

void dot_pair_sse2(const float* c, const float* x0, const float* x1, unsigned n,
                   double* r0, double* r1) {
  __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 k0 = _mm_load_ps(c + i), k1 = _mm_load_ps(c + i + 4);
    a0 = _mm_add_ps(a0, _mm_mul_ps(k0, _mm_loadu_ps(x0 + i)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(k1, _mm_loadu_ps(x0 + i + 4)));
    b0 = _mm_add_ps(b0, _mm_mul_ps(k0, _mm_loadu_ps(x1 + i)));
    b1 = _mm_add_ps(b1, _mm_mul_ps(k1, _mm_loadu_ps(x1 + i + 4)));
  }
  double ra = hsum_sse(_mm_add_ps(a0, a1)), rb = hsum_sse(_mm_add_ps(b0, b1));
  for (; i < n; ++i) {
    ra += double(c[i]) * double(x0[i]);
    rb += double(c[i]) * double(x1[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

void dot_pair_interp_sse2(const float* c, const float* d, float a, const float* x0,
                          const float* x1, unsigned n, double* r0, double* r1) {
  const __m128 va = _mm_set1_ps(a);
  __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 k0 = _mm_add_ps(_mm_load_ps(c + i), _mm_mul_ps(va, _mm_load_ps(d + i)));
    const __m128 k1 = _mm_add_ps(_mm_load_ps(c + i + 4), _mm_mul_ps(va, _mm_load_ps(d + i + 4)));
    a0 = _mm_add_ps(a0, _mm_mul_ps(k0, _mm_loadu_ps(x0 + i)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(k1, _mm_loadu_ps(x0 + i + 4)));
    b0 = _mm_add_ps(b0, _mm_mul_ps(k0, _mm_loadu_ps(x1 + i)));
    b1 = _mm_add_ps(b1, _mm_mul_ps(k1, _mm_loadu_ps(x1 + i + 4)));
  }
  double ra = hsum_sse(_mm_add_ps(a0, a1)), rb = hsum_sse(_mm_add_ps(b0, b1));
  for (; i < n; ++i) {
    const float k = c[i] + a * d[i];
    ra += double(k) * double(x0[i]);
    rb += double(k) * double(x1[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

// AVX2 with fused multiply-add, eight lanes per accumulator and enough
// accumulators to cover the latency of the multiply-add.
__attribute__((target("avx2,fma"))) double hsum_avx(__m256 a) {
  const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                  _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(d), _mm256_extractf128_pd(d, 1));
  return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

__attribute__((target("avx2,fma"))) double dot_avx2(const float* c, const float* x, unsigned n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  unsigned i = 0;
  for (; i + 32 <= n; i += 32) {
    a0 = _mm256_fmadd_ps(_mm256_load_ps(c + i), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_load_ps(c + i + 8), _mm256_loadu_ps(x + i + 8), a1);
    a2 = _mm256_fmadd_ps(_mm256_load_ps(c + i + 16), _mm256_loadu_ps(x + i + 16), a2);
    a3 = _mm256_fmadd_ps(_mm256_load_ps(c + i + 24), _mm256_loadu_ps(x + i + 24), a3);
  }
  for (; i + 8 <= n; i += 8)
    a0 = _mm256_fmadd_ps(_mm256_load_ps(c + i), _mm256_loadu_ps(x + i), a0);
  double r = hsum_avx(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  for (; i < n; ++i) r += double(c[i]) * double(x[i]);
  return r;
}

__attribute__((target("avx2,fma"))) void dot2_avx2(const float* c0, const float* c1,
                                                   const float* x, unsigned n,
                                                   double* r0, double* r1) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  unsigned i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256 x0 = _mm256_loadu_ps(x + i), x1 = _mm256_loadu_ps(x + i + 8);
    const __m256 x2 = _mm256_loadu_ps(x + i + 16), x3 = _mm256_loadu_ps(x + i + 24);
    a0 = _mm256_fmadd_ps(_mm256_load_ps(c0 + i), x0, a0);
    b0 = _mm256_fmadd_ps(_mm256_load_ps(c1 + i), x0, b0);
    a1 = _mm256_fmadd_ps(_mm256_load_ps(c0 + i + 8), x1, a1);
    b1 = _mm256_fmadd_ps(_mm256_load_ps(c1 + i + 8), x1, b1);
    a2 = _mm256_fmadd_ps(_mm256_load_ps(c0 + i + 16), x2, a2);
    b2 = _mm256_fmadd_ps(_mm256_load_ps(c1 + i + 16), x2, b2);
    a3 = _mm256_fmadd_ps(_mm256_load_ps(c0 + i + 24), x3, a3);
    b3 = _mm256_fmadd_ps(_mm256_load_ps(c1 + i + 24), x3, b3);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 x0 = _mm256_loadu_ps(x + i);
    a0 = _mm256_fmadd_ps(_mm256_load_ps(c0 + i), x0, a0);
    b0 = _mm256_fmadd_ps(_mm256_load_ps(c1 + i), x0, b0);
  }
  double ra = hsum_avx(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  double rb = hsum_avx(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)));
  for (; i < n; ++i) {
    ra += double(c0[i]) * double(x[i]);
    rb += double(c1[i]) * double(x[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

__attribute__((target("avx2,fma"))) void dot_pair_avx2(const float* c, const float* x0,
                                                       const float* x1, unsigned n,
                                                       double* r0, double* r1) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  unsigned i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256 k0 = _mm256_load_ps(c + i), k1 = _mm256_load_ps(c + i + 8);
    const __m256 k2 = _mm256_load_ps(c + i + 16), k3 = _mm256_load_ps(c + i + 24);
    a0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x0 + i), a0);
    b0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x1 + i), b0);
    a1 = _mm256_fmadd_ps(k1, _mm256_loadu_ps(x0 + i + 8), a1);
    b1 = _mm256_fmadd_ps(k1, _mm256_loadu_ps(x1 + i + 8), b1);
    a2 = _mm256_fmadd_ps(k2, _mm256_loadu_ps(x0 + i + 16), a2);
    b2 = _mm256_fmadd_ps(k2, _mm256_loadu_ps(x1 + i + 16), b2);
    a3 = _mm256_fmadd_ps(k3, _mm256_loadu_ps(x0 + i + 24), a3);
    b3 = _mm256_fmadd_ps(k3, _mm256_loadu_ps(x1 + i + 24), b3);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 k0 = _mm256_load_ps(c + i);
    a0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x0 + i), a0);
    b0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x1 + i), b0);
  }
  double ra = hsum_avx(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  double rb = hsum_avx(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)));
  for (; i < n; ++i) {
    ra += double(c[i]) * double(x0[i]);
    rb += double(c[i]) * double(x1[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

__attribute__((target("avx2,fma"))) void dot_pair_interp_avx2(const float* c, const float* d,
                                                              float a, const float* x0,
                                                              const float* x1, unsigned n,
                                                              double* r0, double* r1) {
  const __m256 va = _mm256_set1_ps(a);
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  unsigned i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256 k0 = _mm256_fmadd_ps(va, _mm256_load_ps(d + i), _mm256_load_ps(c + i));
    const __m256 k1 = _mm256_fmadd_ps(va, _mm256_load_ps(d + i + 8), _mm256_load_ps(c + i + 8));
    const __m256 k2 = _mm256_fmadd_ps(va, _mm256_load_ps(d + i + 16), _mm256_load_ps(c + i + 16));
    const __m256 k3 = _mm256_fmadd_ps(va, _mm256_load_ps(d + i + 24), _mm256_load_ps(c + i + 24));
    a0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x0 + i), a0);
    b0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x1 + i), b0);
    a1 = _mm256_fmadd_ps(k1, _mm256_loadu_ps(x0 + i + 8), a1);
    b1 = _mm256_fmadd_ps(k1, _mm256_loadu_ps(x1 + i + 8), b1);
    a2 = _mm256_fmadd_ps(k2, _mm256_loadu_ps(x0 + i + 16), a2);
    b2 = _mm256_fmadd_ps(k2, _mm256_loadu_ps(x1 + i + 16), b2);
    a3 = _mm256_fmadd_ps(k3, _mm256_loadu_ps(x0 + i + 24), a3);
    b3 = _mm256_fmadd_ps(k3, _mm256_loadu_ps(x1 + i + 24), b3);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 k0 = _mm256_fmadd_ps(va, _mm256_load_ps(d + i), _mm256_load_ps(c + i));
    a0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x0 + i), a0);
    b0 = _mm256_fmadd_ps(k0, _mm256_loadu_ps(x1 + i), b0);
  }
  double ra = hsum_avx(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  double rb = hsum_avx(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)));
  for (; i < n; ++i) {
    const float k = c[i] + a * d[i];
    ra += double(k) * double(x0[i]);
    rb += double(k) * double(x1[i]);
  }
  *r0 = ra;
  *r1 = rb;
}


void group_sse2(const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                unsigned jstep, const float* hist, size_t stride, unsigned nchan, float* out,
                float* scratch) {
  group_each(dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2, c, d, n, jobs, m, jstep,
             hist, stride, nchan, out, scratch);
}

void group_avx2(const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                unsigned jstep, const float* hist, size_t stride, unsigned nchan, float* out,
                float* scratch) {
  group_each(dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2, c, d, n, jobs, m, jstep,
             hist, stride, nchan, out, scratch);
}

// AVX-512: all outputs of one coefficient row together. A pass holds part
// of the row (and of its blend partner) in registers and runs every job's
// channels over it, so the table is read once per group rather than once
// per output. The signal is read with aligned loads: for each job the row is
// shifted in registers to the job's alignment instead (one permute per
// vector, shared by all channels), which avoids loads that straddle cache
// lines. Taps outside the row are masked off the signal, so what lies
// around a window (even a NaN) never reaches an output.
#define VOREL_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))

// Aligned signal vectors per pass. One pass covers the usual rows (up to 224
// taps) even though the row part, its shifted copy and the blend slope then
// no longer all fit in registers: reloading the spilled row part from L1
// costs less than the partial sums a second pass stores and reloads.
constexpr unsigned kPassFixed = 15;
constexpr unsigned kPassBlend = 15;
constexpr unsigned kAccVectors = 64;  // partial sums kept per sub-block of jobs

// The 16 lanes of a as 8 doubles, each the sum of two. (Masked forms rather
// than casts and plain extracts: GCC 12 warns about the undefined upper
// halves those carry.)
VOREL_AVX512 inline __m512d widen_sum(__m512 a) {
  const __m256 z = _mm256_setzero_ps();
  return _mm512_add_pd(_mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 0)),
                       _mm512_maskz_cvtps_pd(0xff, _mm512_mask_extractf32x8_ps(z, 0xff, a, 1)));
}

// The 8 doubles of d folded in halves twice: {d0+d2+d4+d6, d1+d3+d5+d7}.
VOREL_AVX512 inline __m128d fold_pd(__m512d d) {
  const __m256d zd = _mm256_setzero_pd();
  const __m256d s = _mm256_add_pd(_mm512_mask_extractf64x4_pd(zd, 0xf, d, 0),
                                  _mm512_mask_extractf64x4_pd(zd, 0xf, d, 1));
  return _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
}

VOREL_AVX512 inline double hsum_avx512(__m512 a) {
  const __m128d t = fold_pd(widen_sum(a));
  return _mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t)));
}

// The sums of the lanes of a and of b, as {a, b}.
VOREL_AVX512 inline __m128d hsum2_avx512(__m512 a, __m512 b) {
  const __m512d da = widen_sum(a), db = widen_sum(b);
  // {a0+a1, b0+b1, a2+a3, b2+b3, ...}: the folds keep a and b apart.
  return fold_pd(_mm512_add_pd(_mm512_maskz_unpacklo_pd(0xff, da, db),
                               _mm512_maskz_unpackhi_pd(0xff, da, db)));
}

// The low `n` lanes (none for n <= 0, all for n >= 16).
inline __mmask16 low_lanes(int n) {
  return __mmask16(n >= 16 ? 0xffffu : n <= 0 ? 0u : (1u << n) - 1);
}

// Aligned signal vectors a .. a + PV - 1 (of nv + 1; PV >= 2) for jobs
// [0, m). Row vector r is loaded for r = a - 1 .. a + PV - 1; those outside
// the row are zero. Only the first aligned vector and the last two can hold
// lanes outside a window: the first pass masks its first vector, the last
// pass its last two. The first pass starts the partial sums, the last one
// writes the outputs.
template <unsigned PV, bool Blend>
VOREL_AVX512 void pass_avx512(const float* c, const float* d, unsigned ntaps, unsigned nv,
                              unsigned a, const Job* jobs, unsigned m, unsigned jstep,
                              const float* hist, size_t stride, unsigned nchan, __m512* acc,
                              float* out_base) {
  static_assert(PV >= 2, "the last two vectors share a pass");
  __m512 k[PV + 1], e[PV + 1];
#pragma GCC unroll 16
  for (unsigned t = 0; t <= PV; ++t) {
    const int r = int(a + t) - 1;
    const bool in = r >= 0 && r < int(nv);
    k[t] = in ? _mm512_load_ps(c + 16 * r) : _mm512_setzero_ps();
    // The blend's slope, once per group: next row minus this one.
    if constexpr (Blend)
      e[t] = in ? _mm512_sub_ps(_mm512_load_ps(d + 16 * r), k[t]) : _mm512_setzero_ps();
  }
  const bool first = a == 0, last = a + PV == nv + 1;
  const int top = int(ntaps) - int(16 * (nv - 1));  // taps in the row's last vector
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (unsigned j = 0; j < m; ++j) {
    const Job& job = jobs[size_t(j) * jstep];
    const unsigned s = job.off & 15;
    // Shifted row: lane L of vector t takes tap 16 (a + t) + L - s.
    const __m512i idx = _mm512_add_epi32(lane, _mm512_set1_epi32(16 - int(s)));
    __m512 w[PV];
    if constexpr (Blend) {
      const __m512 f = _mm512_set1_ps(job.a);
      __m512 prev = _mm512_fmadd_ps(f, e[0], k[0]);
#pragma GCC unroll 16
      for (unsigned t = 0; t < PV; ++t) {
        const __m512 cur = _mm512_fmadd_ps(f, e[t + 1], k[t + 1]);
        w[t] = _mm512_permutex2var_ps(prev, idx, cur);
        prev = cur;
      }
    } else {
#pragma GCC unroll 16
      for (unsigned t = 0; t < PV; ++t) w[t] = _mm512_permutex2var_ps(k[t], idx, k[t + 1]);
    }
    const __mmask16 m_first = first ? __mmask16(0xffffu << s) : __mmask16(0xffff);
    const __mmask16 m_prev = last ? low_lanes(top + int(s)) : __mmask16(0xffff);
    const __mmask16 m_last = last ? low_lanes(top + int(s) - 16) : __mmask16(0xffff);
    const __mmask16 m0 = PV == 2 ? __mmask16(m_first & m_prev) : m_first;

    const float* x = hist + (job.off - s) + 16 * a;
    __m512* sum = acc + size_t(j) * nchan;
    float* out = out_base + size_t(job.out) * nchan;
    // One channel's window against the shifted row, added to `from`.
    auto dot = [&](const float* xc, __m512 from) VOREL_AVX512 {
      __m512 s0 = _mm512_fmadd_ps(w[0], _mm512_maskz_load_ps(m0, xc), from);
      __m512 s1 = _mm512_mul_ps(w[PV - 1], _mm512_maskz_load_ps(m_last, xc + 16 * (PV - 1)));
      if constexpr (PV > 2)
        s1 = _mm512_fmadd_ps(w[PV - 2], _mm512_maskz_load_ps(m_prev, xc + 16 * (PV - 2)), s1);
#pragma GCC unroll 16
      for (unsigned t = 1; t + 2 < PV; ++t) {
        const __m512 xv = _mm512_load_ps(xc + 16 * t);
        if (t % 2 == 0)
          s0 = _mm512_fmadd_ps(w[t], xv, s0);
        else
          s1 = _mm512_fmadd_ps(w[t], xv, s1);
      }
      return _mm512_add_ps(s0, s1);
    };
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2, x += 2 * stride) {
      const __m512 t0 = dot(x, first ? _mm512_setzero_ps() : sum[ch]);
      const __m512 t1 = dot(x + stride, first ? _mm512_setzero_ps() : sum[ch + 1]);
      if (last) {
        const __m128 r = _mm_cvtpd_ps(hsum2_avx512(t0, t1));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + ch), r);
      } else {
        sum[ch] = t0;
        sum[ch + 1] = t1;
      }
    }
    if (ch < nchan) {
      const __m512 t0 = dot(x, first ? _mm512_setzero_ps() : sum[ch]);
      if (last)
        out[ch] = static_cast<float>(hsum_avx512(t0));
      else
        sum[ch] = t0;
    }
  }
}

template <unsigned PV, bool Blend>
VOREL_AVX512 void pass_avx512_upto(unsigned pv, const float* c, const float* d, unsigned ntaps,
                                   unsigned nv, unsigned a, const Job* jobs, unsigned m,
                                   unsigned jstep, const float* hist, size_t stride,
                                   unsigned nchan, __m512* acc, float* out) {
  if constexpr (PV > 2) {
    if (pv < PV) {
      pass_avx512_upto<PV - 1, Blend>(pv, c, d, ntaps, nv, a, jobs, m, jstep, hist, stride, nchan,
                                      acc, out);
      return;
    }
  }
  pass_avx512<PV, Blend>(c, d, ntaps, nv, a, jobs, m, jstep, hist, stride, nchan, acc, out);
}

VOREL_AVX512 void group_avx512(const float* c, const float* d, unsigned n, const Job* jobs,
                               unsigned m, unsigned jstep, const float* hist, size_t stride,
                               unsigned nchan, float* out_base, float* scratch) {
  if (n == 0 || m == 0) return;
  __m512* acc = reinterpret_cast<__m512*>(scratch);
  const unsigned nv = (n + 15) / 16;  // row vectors; the shifted row spans nv + 1
  const unsigned sub = nchan < kAccVectors ? kAccVectors / nchan : 1;
  const unsigned step = d ? kPassBlend : kPassFixed;
  for (unsigned j0 = 0; j0 < m; j0 += sub) {
    const unsigned mj = m - j0 < sub ? m - j0 : sub;
    const Job* js = jobs + size_t(j0) * jstep;
    unsigned pv;
    for (unsigned a = 0; a < nv + 1; a += pv) {
      pv = nv + 1 - a < step ? nv + 1 - a : step;
      if (nv + 1 - a - pv == 1) --pv;  // the last pass takes at least two
      if (d)
        pass_avx512_upto<kPassBlend, true>(pv, c, d, n, nv, a, js, mj, jstep, hist, stride, nchan,
                                           acc, out_base);
      else
        pass_avx512_upto<kPassFixed, false>(pv, c, d, n, nv, a, js, mj, jstep, hist, stride,
                                            nchan, acc, out_base);
    }
  }
}

const Kernels kPortable = {"sse2", dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2,
                           group_sse2};
const Kernels kAvx2 = {"avx2+fma", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2,
                       group_avx2};
// The per-output kernels stay AVX2: only the grouped path gains from wider registers.
const Kernels kAvx512 = {"avx512", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2,
                         group_avx512};

const Kernels& pick() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return kAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return kAvx2;
  return kPortable;
}

#else  // not x86: plain loops with eight partial sums

double dot_plain(const float* c, const float* x, unsigned n) {
  float p[8] = {};
  unsigned i = 0;
  for (; i + 8 <= n; i += 8)
    for (unsigned k = 0; k < 8; ++k) p[k] += c[i + k] * x[i + k];
  double r = 0.0;
  for (unsigned k = 0; k < 8; ++k) r += p[k];
  for (; i < n; ++i) r += double(c[i]) * double(x[i]);
  return r;
}

void dot2_plain(const float* c0, const float* c1, const float* x, unsigned n,
                double* r0, double* r1) {
  *r0 = dot_plain(c0, x, n);
  *r1 = dot_plain(c1, x, n);
}

void dot_pair_plain(const float* c, const float* x0, const float* x1, unsigned n,
                    double* r0, double* r1) {
  *r0 = dot_plain(c, x0, n);
  *r1 = dot_plain(c, x1, n);
}

void dot_pair_interp_plain(const float* c, const float* d, float a, const float* x0,
                           const float* x1, unsigned n, double* r0, double* r1) {
  float p[8] = {}, q[8] = {};
  unsigned i = 0;
  for (; i + 8 <= n; i += 8)
    for (unsigned k = 0; k < 8; ++k) {
      const float w = c[i + k] + a * d[i + k];
      p[k] += w * x0[i + k];
      q[k] += w * x1[i + k];
    }
  double ra = 0.0, rb = 0.0;
  for (unsigned k = 0; k < 8; ++k) {
    ra += p[k];
    rb += q[k];
  }
  for (; i < n; ++i) {
    const float w = c[i] + a * d[i];
    ra += double(w) * double(x0[i]);
    rb += double(w) * double(x1[i]);
  }
  *r0 = ra;
  *r1 = rb;
}

void group_plain(const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                 unsigned jstep, const float* hist, size_t stride, unsigned nchan, float* out,
                 float* scratch) {
  group_each(dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain, c, d, n, jobs, m, jstep,
             hist, stride, nchan, out, scratch);
}

const Kernels kPortable = {"plain", dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain,
                           group_plain};

const Kernels& pick() { return kPortable; }

#endif

}  // namespace

const Kernels& kernels() {
  static const Kernels& k = pick();
  return k;
}

const Kernels& portable_kernels() { return kPortable; }

}  // namespace vorel
