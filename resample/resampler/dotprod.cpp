#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOREL_X86 1
#endif

namespace vorel {

namespace {

// One job at a time through the per-output kernels: channels in pairs share
// the coefficient loads, a lone channel blends its two sums in double.
template <class Dot, class Dot2, class DotPair, class DotPairInterp>
void group_each(Dot dot, Dot2 dot2, DotPair dot_pair, DotPairInterp dot_pair_interp,
                const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                const float* hist, size_t stride, unsigned nchan, float* out_base) {
  for (unsigned j = 0; j < m; ++j) {
    const float* x = hist + jobs[j].off;
    float* out = out_base + size_t(jobs[j].out) * nchan;
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2) {
      double y0, y1;
      const float* x0 = x + ch * stride;
      if (d)
        dot_pair_interp(c, d, jobs[j].a, x0, x0 + stride, n, &y0, &y1);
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
        out[ch] = static_cast<float>(y0 + double(jobs[j].a) * y1);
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
                const float* hist, size_t stride, unsigned nchan, float* out, float*) {
  group_each(dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2, c, d, n, jobs, m, hist,
             stride, nchan, out);
}

void group_avx2(const float* c, const float* d, unsigned n, const Job* jobs, unsigned m,
                const float* hist, size_t stride, unsigned nchan, float* out, float*) {
  group_each(dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2, c, d, n, jobs, m, hist,
             stride, nchan, out);
}

// AVX-512: all outputs of one coefficient row together. A pass holds up to
// eight vectors (128 taps) of the row, and of its blend partner, in
// registers and runs every job's channels over them, so the table is read
// once per group instead of once per output; longer rows take several
// passes, carrying each job's partial sums in `acc`.
#define VOREL_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))

constexpr unsigned kPassVectors = 8;
constexpr unsigned kAccVectors = 64;  // partial sums kept per sub-block of jobs

// (The masked extracts only keep GCC from warning about the unmasked ones.)
VOREL_AVX512 inline double hsum_avx512(__m512 a) {
  const __m256 hi = _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, a, 1);
  const __m512d d = _mm512_add_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(a)), _mm512_cvtps_pd(hi));
  const __m256d s = _mm256_add_pd(_mm512_castpd512_pd256(d),
                                  _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xf, d, 1));
  const __m128d t = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
  return _mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t)));
}

// Vectors v0 .. v0 + NV - 1 of the row for jobs [0, m); the last vector's
// signal is loaded through `tail` (taps past the row's end read as zero).
template <unsigned NV, bool Blend>
VOREL_AVX512 void pass_avx512(const float* c, const float* d, const Job* jobs, unsigned m,
                              const float* hist, size_t stride, unsigned nchan, unsigned v0,
                              __mmask16 tail, bool first, __m512* acc) {
  __m512 k[NV], e[NV];
  for (unsigned v = 0; v < NV; ++v) {
    k[v] = _mm512_load_ps(c + 16 * (v0 + v));
    if constexpr (Blend) e[v] = _mm512_load_ps(d + 16 * (v0 + v));
  }
  for (unsigned j = 0; j < m; ++j) {
    __m512 w[NV];
    if constexpr (Blend) {
      const __m512 a = _mm512_set1_ps(jobs[j].a);
      for (unsigned v = 0; v < NV; ++v) w[v] = _mm512_fmadd_ps(a, e[v], k[v]);
    } else {
      for (unsigned v = 0; v < NV; ++v) w[v] = k[v];
    }
    const float* x = hist + jobs[j].off + 16 * v0;
    __m512* sum = acc + size_t(j) * nchan;
    for (unsigned ch = 0; ch < nchan; ++ch, x += stride) {
      __m512 s0 = first ? _mm512_setzero_ps() : sum[ch];
      __m512 s1 = _mm512_setzero_ps();
      for (unsigned v = 0; v + 2 < NV; v += 2) {
        s0 = _mm512_fmadd_ps(w[v], _mm512_loadu_ps(x + 16 * v), s0);
        s1 = _mm512_fmadd_ps(w[v + 1], _mm512_loadu_ps(x + 16 * (v + 1)), s1);
      }
      // What the pairs left: the last vector, masked, and before it with an
      // even count one more full vector.
      const __m512 last = _mm512_maskz_loadu_ps(tail, x + 16 * (NV - 1));
      if constexpr (NV % 2 == 1) {
        s0 = _mm512_fmadd_ps(w[NV - 1], last, s0);
      } else {
        s0 = _mm512_fmadd_ps(w[NV - 2], _mm512_loadu_ps(x + 16 * (NV - 2)), s0);
        s1 = _mm512_fmadd_ps(w[NV - 1], last, s1);
      }
      sum[ch] = _mm512_add_ps(s0, s1);
    }
  }
}

template <bool Blend>
VOREL_AVX512 void pass_avx512_n(unsigned nv, const float* c, const float* d, const Job* jobs,
                                unsigned m, const float* hist, size_t stride, unsigned nchan,
                                unsigned v0, __mmask16 tail, bool first, __m512* acc) {
  switch (nv) {
    case 1: pass_avx512<1, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 2: pass_avx512<2, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 3: pass_avx512<3, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 4: pass_avx512<4, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 5: pass_avx512<5, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 6: pass_avx512<6, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    case 7: pass_avx512<7, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
    default: pass_avx512<8, Blend>(c, d, jobs, m, hist, stride, nchan, v0, tail, first, acc); break;
  }
}

VOREL_AVX512 void group_avx512(const float* c, const float* d, unsigned n, const Job* jobs,
                               unsigned m, const float* hist, size_t stride, unsigned nchan,
                               float* out_base, float* scratch) {
  if (n == 0 || m == 0) return;
  __m512* acc = reinterpret_cast<__m512*>(scratch);
  const unsigned nv = (n + 15) / 16;
  const __mmask16 tail = n % 16 ? __mmask16((1u << (n % 16)) - 1) : __mmask16(0xffff);
  const unsigned sub = nchan < kAccVectors ? kAccVectors / nchan : 1;
  for (unsigned j0 = 0; j0 < m; j0 += sub) {
    const unsigned mj = m - j0 < sub ? m - j0 : sub;
    for (unsigned v0 = 0; v0 < nv; v0 += kPassVectors) {
      const unsigned k = nv - v0 < kPassVectors ? nv - v0 : kPassVectors;
      const __mmask16 t = v0 + k == nv ? tail : __mmask16(0xffff);
      if (d)
        pass_avx512_n<true>(k, c, d, jobs + j0, mj, hist, stride, nchan, v0, t, v0 == 0, acc);
      else
        pass_avx512_n<false>(k, c, d, jobs + j0, mj, hist, stride, nchan, v0, t, v0 == 0, acc);
    }
    for (unsigned j = 0; j < mj; ++j) {
      float* out = out_base + size_t(jobs[j0 + j].out) * nchan;
      for (unsigned ch = 0; ch < nchan; ++ch)
        out[ch] = static_cast<float>(hsum_avx512(acc[size_t(j) * nchan + ch]));
    }
  }
}

const Kernels kPortable = {"sse2", dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2, group_sse2};
const Kernels kAvx2 = {"avx2+fma", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2, group_avx2};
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
                 const float* hist, size_t stride, unsigned nchan, float* out, float*) {
  group_each(dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain, c, d, n, jobs, m,
             hist, stride, nchan, out);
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
