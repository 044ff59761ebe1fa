#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOREL_X86 1
#endif

#include <type_traits>

#include "cpu.h"

namespace vorel {

namespace {

// One job at a time through the per-output kernels: channels in pairs share
// the coefficient loads, a lone channel blends its two sums in double. The
// blend's slope (next row minus this one) goes to `scratch` whenever the row
// changes.
template <class Dot, class Dot2, class DotPair, class DotPairInterp>
void batch_each(Dot dot, Dot2 dot2, DotPair dot_pair, DotPairInterp dot_pair_interp,
                const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
                unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
                float* out_base, float* scratch) {
  const float* slope_of = nullptr;  // the row whose slope `scratch` holds
  for (unsigned j = 0; j < m; ++j) {
    const Job& job = jobs[size_t(j) * jstep];
    const float* c = table + job.row * rowstep;
    const float* d = nullptr;
    if (blend) {
      if (c != slope_of) {
        for (unsigned i = 0; i < n; ++i) scratch[i] = c[blend + i] - c[i];
        slope_of = c;
      }
      d = scratch;
    }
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

// Plain C++ with eight partial sums: built everywhere, x86 included.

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

void batch_plain(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
                 unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
                 float* out, float* scratch) {
  batch_each(dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain, table, rowstep, blend, n,
             jobs, m, jstep, hist, stride, nchan, out, scratch);
}

const Kernels kGeneric = {"generic", dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain,
                          batch_plain};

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


void batch_sse2(const float* table, size_t rowstep, size_t blend, unsigned n,
                 const Job* jobs, unsigned m, unsigned jstep, const float* hist, size_t stride,
                 unsigned nchan, float* out, float* scratch) {
  batch_each(dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2, table, rowstep, blend, n, jobs, m,
             jstep, hist, stride, nchan, out, scratch);
}

void batch_avx2(const float* table, size_t rowstep, size_t blend, unsigned n,
                 const Job* jobs, unsigned m, unsigned jstep, const float* hist, size_t stride,
                 unsigned nchan, float* out, float* scratch) {
  batch_each(dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2, table, rowstep, blend, n, jobs, m,
             jstep, hist, stride, nchan, out, scratch);
}

// AVX-512: a block of B jobs at a time, running along the rows one vector
// at a time, so that the B jobs' sums (C channels each) are independent
// chains long enough to hide the multiply-add latency, and their horizontal
// sums are folded together at the end of the block. The signal is read with
// aligned loads: each job's row vector is shifted in registers to the job's
// alignment instead (one permute per vector, shared by the job's channels),
// which avoids loads that straddle cache lines. Lanes outside a window are
// masked off the signal, so what lies around it (even a NaN) never reaches
// an output.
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
// blended as c + a (d - c). A row the jobs share is loaded once for all.
template <unsigned B, bool Blend, bool Shared>
VOREL_AVX512 inline __attribute__((always_inline)) void row_vectors(
    const float* const (&row)[B], size_t blend, const __m512 (&f)[B], unsigned t,
    __m512 (&w)[B]) {
  __m512 k = _mm512_setzero_ps(), e = _mm512_setzero_ps();
  if (Shared) {
    k = _mm512_load_ps(row[0] + 16 * t);
    if constexpr (Blend) e = _mm512_sub_ps(_mm512_load_ps(row[0] + 16 * t + blend), k);
  }
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    if constexpr (!Shared) {
      k = _mm512_load_ps(row[b] + 16 * t);
      if constexpr (Blend) e = _mm512_sub_ps(_mm512_load_ps(row[b] + 16 * t + blend), k);
    }
    w[b] = Blend ? _mm512_fmadd_ps(f[b], e, k) : k;
  }
}

// Jobs jobs[0], jobs[jstep], ... jobs[(B - 1) * jstep], channels ch0 to
// ch0 + C - 1. The shifted row spans nv + 1 aligned signal vectors; only
// the first and the last two can hold lanes outside a window.
template <unsigned B, unsigned C, bool Blend, bool Shared>
VOREL_AVX512 void block_avx512(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                               const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                               unsigned nchan, unsigned ch0, float* out_base) {
  static_assert(B * C <= 8, "one vector of sums per block");
  const unsigned nv = (ntaps + 15) / 16;  // row vectors
  const int top = int(ntaps) - int(16 * (nv - 1));  // taps in the row's last vector
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const float* row[B];
  const float* x[B];
  float* out[B];
  __m512i idx[B];
  __m512 f[B];
  __mmask16 m_first[B], m_prev[B], m_last[B];
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    const Job& job = jobs[size_t(b) * jstep];
    const unsigned s = job.off & 15;
    row[b] = table + job.row * rowstep;
    x[b] = hist + (job.off - s) + ch0 * stride;
    out[b] = out_base + size_t(job.out) * nchan + ch0;
    // Shifted row: lane L of vector t takes tap 16 t + L - s.
    idx[b] = _mm512_add_epi32(lane, _mm512_set1_epi32(16 - int(s)));
    f[b] = _mm512_set1_ps(job.a);
    m_prev[b] = low_lanes(top + int(s));
    m_last[b] = low_lanes(top + int(s) - 16);
    m_first[b] = __mmask16(0xffffu << s) & (nv == 1 ? m_prev[b] : __mmask16(0xffff));
  }
  // Two sums per job and channel, for even and odd vectors: half the
  // latency, and half the rounding error of single-precision chains.
  __m512 acc[2][B * C], prev[B];
#pragma GCC unroll 8
  for (unsigned i = 0; i < B * C; ++i) acc[0][i] = acc[1][i] = _mm512_setzero_ps();
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) prev[b] = _mm512_setzero_ps();
  // Shifted row vector t of every job against signal vector t of its
  // channels, the signal lanes limited by mask[b] when mask is not null.
  auto step = [&](unsigned t, const __mmask16* mask, auto odd)
                  __attribute__((always_inline, target("avx512f,avx512dq,avx2,fma"))) {
    __m512 cur[B];
    if (t < nv) {
      row_vectors<B, Blend, Shared>(row, blend, f, t, cur);
    } else {
#pragma GCC unroll 8
      for (unsigned b = 0; b < B; ++b) cur[b] = _mm512_setzero_ps();
    }
#pragma GCC unroll 8
    for (unsigned b = 0; b < B; ++b) {
      const __m512 w = _mm512_permutex2var_ps(prev[b], idx[b], cur[b]);
      prev[b] = cur[b];
#pragma GCC unroll 2
      for (unsigned cc = 0; cc < C; ++cc) {
        const float* xc = x[b] + cc * stride + 16 * t;
        const __m512 xv = mask ? _mm512_maskz_load_ps(mask[b], xc) : _mm512_load_ps(xc);
        __m512& sum = acc[decltype(odd)::value][b * C + cc];
        sum = _mm512_fmadd_ps(w, xv, sum);
      }
    }
  };
  const std::integral_constant<int, 0> even;
  const std::integral_constant<int, 1> odd;
  step(0, m_first, even);
  unsigned t = 1;
  for (; t + 2 < nv; t += 2) {
    step(t, nullptr, odd);
    step(t + 1, nullptr, even);
  }
  if (t + 1 < nv) {
    step(t, nullptr, odd);
    ++t;
  }
  // t is now nv - 1 when nv >= 2, and its parity decides the last two sums.
  if (nv >= 2) {
    if (t % 2) {
      step(nv - 1, m_prev, odd);
      step(nv, m_last, even);
    } else {
      step(nv - 1, m_prev, even);
      step(nv, m_last, odd);
    }
  } else {
    step(nv, m_last, odd);
  }

  store_sums<B, C>(acc, out);
}

// The same for a lone channel, reading the signal where the windows lie,
// with unaligned loads: with one channel a shifted row would cost a permute
// for each multiply-add. Only the last vector of a window can hold lanes past
// it.
template <unsigned B, bool Blend, bool Shared>
VOREL_AVX512 void block_mono(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                             const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                             unsigned nchan, unsigned ch0, float* out_base) {
  const unsigned nv = (ntaps + 15) / 16;
  const __mmask16 m_top = low_lanes(int(ntaps) - int(16 * (nv - 1)));
  const float* row[B];
  const float* x[B];
  float* out[B];
  __m512 f[B];
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    const Job& job = jobs[size_t(b) * jstep];
    row[b] = table + job.row * rowstep;
    x[b] = hist + job.off + ch0 * stride;
    out[b] = out_base + size_t(job.out) * nchan + ch0;
    f[b] = _mm512_set1_ps(job.a);
  }
  __m512 acc[2][B];
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) acc[0][b] = acc[1][b] = _mm512_setzero_ps();
  auto step = [&](unsigned t, bool last, auto odd)
                  __attribute__((always_inline, target("avx512f,avx512dq,avx2,fma"))) {
    __m512 w[B];
    row_vectors<B, Blend, Shared>(row, blend, f, t, w);
#pragma GCC unroll 8
    for (unsigned b = 0; b < B; ++b) {
      const float* xc = x[b] + 16 * t;
      const __m512 xv = last ? _mm512_maskz_loadu_ps(m_top, xc) : _mm512_loadu_ps(xc);
      __m512& sum = acc[decltype(odd)::value][b];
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
  store_sums<B, 1>(acc, out);
}

// One block of B jobs over channels ch, ch + 1, ... in runs of C.
template <unsigned B, unsigned C, bool Blend>
VOREL_AVX512 void block_runs(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                             const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                             unsigned nchan, unsigned ch, float* out) {
  bool shared = true;
  for (unsigned b = 1; b < B; ++b) shared = shared && jobs[size_t(b) * jstep].row == jobs[0].row;
  for (; ch + C <= nchan; ch += C) {
    if constexpr (C == 1) {
      if (shared)
        block_mono<B, Blend, true>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan,
                                   ch, out);
      else
        block_mono<B, Blend, false>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride, nchan,
                                    ch, out);
    } else if (shared) {
      block_avx512<B, C, Blend, true>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                      nchan, ch, out);
    } else {
      block_avx512<B, C, Blend, false>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                       nchan, ch, out);
    }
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
                               size_t stride, unsigned nchan, float* out, float*) {
  if (n == 0) return;
  if (blend)
    batch_avx512_t<true>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
  else
    batch_avx512_t<false>(table, rowstep, blend, n, jobs, m, jstep, hist, stride, nchan, out);
}

const Kernels kSse2 = {"sse2", dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2,
                       batch_sse2};
const Kernels kAvx2 = {"avx2", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2,
                       batch_avx2};
// The per-output kernels stay AVX2: only the batched path gains from wider registers.
const Kernels kAvx512 = {"avx512", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2,
                         batch_avx512};

#endif

}  // namespace

const Kernels* kernels_for(Isa isa) {
  if (!cpu_has(isa)) return nullptr;
  switch (isa) {
#ifdef VOREL_X86
    case Isa::sse2: return &kSse2;
    case Isa::avx2: return &kAvx2;
    case Isa::avx512: return &kAvx512;
#endif
    case Isa::generic: return &kGeneric;
    default: return nullptr;
  }
}

const Kernels& kernels() {
  const Kernels* k = kernels_for(chosen_isa());
  return k ? *k : kGeneric;
}

}  // namespace vorel
