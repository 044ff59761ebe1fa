#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOREL_X86 1
#endif

namespace vorel {

namespace {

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

const Kernels kPortable = {"sse2", dot_sse2, dot2_sse2, dot_pair_sse2, dot_pair_interp_sse2};
const Kernels kAvx2 = {"avx2+fma", dot_avx2, dot2_avx2, dot_pair_avx2, dot_pair_interp_avx2};

const Kernels& pick() {
  __builtin_cpu_init();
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

const Kernels kPortable = {"plain", dot_plain, dot2_plain, dot_pair_plain, dot_pair_interp_plain};

const Kernels& pick() { return kPortable; }

#endif

}  // namespace

const Kernels& kernels() {
  static const Kernels& k = pick();
  return k;
}

const Kernels& portable_kernels() { return kPortable; }

}  // namespace vorel
