// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one-output kernels for AVX2 with fused multiply-add: eight lanes per
// vector. This unit alone is compiled for AVX2 (see CMakeLists.txt); it
// includes nothing but the intrinsics and templates of its own, so no code
// built for AVX2 can be shared with the rest of the library.
#include <immintrin.h>

#include "batched.h"
#include "grouped.h"
#include "lanes.h"
#include "onerow.h"

namespace vorel {

namespace {

struct Avx2 {
  using T = __m256;
  static constexpr unsigned W = 8, U = 4;
  static constexpr bool kFoldInDouble = false;
  static T zero() { return _mm256_setzero_ps(); }
  static T set1(float f) { return _mm256_set1_ps(f); }
  static T load(const float* p) { return _mm256_load_ps(p); }
  static T loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void storeu(float* p, T a) { _mm256_storeu_ps(p, a); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static T madd(T a, T b, T acc) { return _mm256_fmadd_ps(a, b, acc); }
  static double hsum(T a) {
    const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                    _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(d), _mm256_extractf128_pd(d, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
  }
};

struct Avx2Groups {
  using T = __m256;
  using D = __m256d;
  static constexpr unsigned W = 8;
  static T zero() { return _mm256_setzero_ps(); }
  static T load(const float* p) { return _mm256_load_ps(p); }
  static T bcast(const float* p) { return _mm256_broadcast_ss(p); }
  static T madd(T a, T b, T acc) { return _mm256_fmadd_ps(a, b, acc); }
  static D dzero() { return _mm256_setzero_pd(); }
  static D widen_add(D d, T a, int half) {
    return _mm256_add_pd(
        d, _mm256_cvtps_pd(half ? _mm256_extractf128_ps(a, 1) : _mm256_castps256_ps128(a)));
  }
  static void store_half(float* p, D d) { _mm_store_ps(p, _mm256_cvtpd_ps(d)); }
  static void storeu_half(float* p, D d) { _mm_storeu_ps(p, _mm256_cvtpd_ps(d)); }
};

// The batch: a block of B jobs at a time along their rows, one vector of
// each job's coefficients at a time against each of its C channels, so that
// the B * C sums are independent chains that hide the multiply-add latency
// and a row the jobs share is loaded once; the sums are widened and folded
// together at the block's end rather than one by one. The signal is read
// where the windows lie (unaligned); only the last vector of a window can
// reach past it, and its lanes past the window are masked off, so nothing
// there (even a NaN) reaches an output.
template <unsigned B, unsigned C, bool Blend, bool Shared>
void avx2_block(const float* table, size_t rowstep, size_t blend, unsigned ntaps, const Job* jobs,
           unsigned jstep, const float* hist, size_t stride, unsigned nchan, unsigned ch0,
           float* out_base) {
  static_assert(B * C <= 8, "eight sums per block");
  const unsigned nv = (ntaps + 7) / 8;
  const int top = int(ntaps) - int(8 * (nv - 1));  // taps in the last vector
  const __m256i last = _mm256_cmpgt_epi32(_mm256_set1_epi32(top),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const float* row[B];
  const float* x[B];
  float* out[B];
  __m256 f[B], g[B];
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b) {
    const Job& job = jobs[size_t(b) * jstep];
    row[b] = table + job.row * rowstep;
    x[b] = hist + job.off + ch0 * stride;
    out[b] = out_base + size_t(job.out) * nchan + ch0;
    f[b] = _mm256_set1_ps(job.a);
    g[b] = _mm256_set1_ps(job.a * 0.5f - 0.5f);
  }
  __m256 acc[B * C];
#pragma GCC unroll 8
  for (unsigned i = 0; i < B * C; ++i) acc[i] = _mm256_setzero_ps();
  auto step = [&](unsigned t, bool masked) __attribute__((always_inline)) {
    __m256 k = _mm256_setzero_ps(), d = k, e = k;
    if (Shared) {
      k = _mm256_load_ps(row[0] + 8 * t);
      if (Blend) {
        d = _mm256_load_ps(row[0] + 8 * t + blend);
        e = _mm256_load_ps(row[0] + 8 * t + 2 * blend);
      }
    }
#pragma GCC unroll 8
    for (unsigned b = 0; b < B; ++b) {
      if (!Shared) {
        k = _mm256_load_ps(row[b] + 8 * t);
        if (Blend) {
          d = _mm256_load_ps(row[b] + 8 * t + blend);
          e = _mm256_load_ps(row[b] + 8 * t + 2 * blend);
        }
      }
      const __m256 w = Blend ? _mm256_fmadd_ps(f[b], _mm256_fmadd_ps(g[b], e, d), k) : k;
#pragma GCC unroll 2
      for (unsigned c = 0; c < C; ++c) {
        const float* xc = x[b] + c * stride + 8 * t;
        const __m256 xv = masked ? _mm256_maskload_ps(xc, last) : _mm256_loadu_ps(xc);
        acc[b * C + c] = _mm256_fmadd_ps(w, xv, acc[b * C + c]);
      }
    }
  };
  for (unsigned t = 0; t + 1 < nv; ++t) step(t, false);
  step(nv - 1, top < 8);

  // Each sum's lanes widened to double (two halves added), then the sums
  // folded in pairs: h[i] = {s0 lanes 0+1, s1 0+1, s0 2+3, s1 2+3} of sums
  // 2i and 2i + 1.
  __m256d p[8], h[4];
#pragma GCC unroll 8
  for (unsigned n = 0; n < 8; ++n)
    p[n] = n >= B * C ? _mm256_setzero_pd()
                      : _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(acc[n % (B * C)])),
                                      _mm256_cvtps_pd(_mm256_extractf128_ps(acc[n % (B * C)], 1)));
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i) h[i] = _mm256_hadd_pd(p[2 * i], p[2 * i + 1]);
  alignas(32) float v[8];
#pragma GCC unroll 2
  for (unsigned i = 0; i < 2; ++i) {
    const __m256d lo = _mm256_permute2f128_pd(h[2 * i], h[2 * i + 1], 0x20);
    const __m256d hi = _mm256_permute2f128_pd(h[2 * i], h[2 * i + 1], 0x31);
    _mm_store_ps(v + 4 * i, _mm256_cvtpd_ps(_mm256_add_pd(lo, hi)));
  }
#pragma GCC unroll 8
  for (unsigned b = 0; b < B; ++b)
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) out[b][c] = v[b * C + c];
}

// The block kernel for the shared batch schedule (batched.h).
struct Avx2Blocks {
  template <unsigned B, unsigned C, bool Blend, bool Shared>
  static void block(const float* table, size_t rowstep, size_t blend, unsigned ntaps,
                    const Job* jobs, unsigned jstep, const float* hist, size_t stride,
                    unsigned nchan, unsigned ch0, float* out) {
    avx2_block<B, C, Blend, Shared>(table, rowstep, blend, ntaps, jobs, jstep, hist, stride,
                                    nchan, ch0, out);
  }
};

// The lanes from lo to hi - 1 (0 <= lo <= hi <= 8), as a mask for maskstore.
inline __m256i lanes_between(int lo, int hi) {
  const __m256i i = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(lo - 1)),
                          _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), i));
}

// The sums of 8 vectors, in order, by a tree of shuffles: each sum takes the
// same path whichever vector it comes from.
inline __m256 sums8(const __m256 (&v)[8]) {
  __m256 a[4], b[2];
#pragma GCC unroll 4
  for (unsigned i = 0; i < 4; ++i)
    a[i] = _mm256_add_ps(_mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]), _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]));
#pragma GCC unroll 2
  for (unsigned i = 0; i < 2; ++i)
    b[i] = _mm256_add_ps(_mm256_shuffle_ps(a[2 * i], a[2 * i + 1], 0x44),
                         _mm256_shuffle_ps(a[2 * i], a[2 * i + 1], 0xee));
  return _mm256_add_ps(_mm256_permute2f128_ps(b[0], b[1], 0x20), _mm256_permute2f128_ps(b[0], b[1], 0x31));
}

// The doubler and the short stage (lanes.h): 8 lanes.
struct Avx2Lanes {
  using T = __m256;
  using M = __m256i;
  static constexpr unsigned W = 8;
  static T zero() { return _mm256_setzero_ps(); }
  static T load(const float* p) { return _mm256_load_ps(p); }
  static T loadu(const float* p) { return _mm256_loadu_ps(p); }
  static T bcast(const float* p) { return _mm256_broadcast_ss(p); }
  static T set1(float f) { return _mm256_set1_ps(f); }
  static T fmadd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static M lanes(int lo, int hi) { return lanes_between(lo, hi); }
  static void store(float* p, T a) { _mm256_storeu_ps(p, a); }
  static void store_masked(float* p, M m, T a) { _mm256_maskstore_ps(p, m, a); }
  static T sums(const T (&v)[8]) { return sums8(v); }
  // a0 b0 a1 b1 ... a3 b3 and a4 b4 ... a7 b7.
  static void zip(T a, T b, T& lo, T& hi) {
    const T l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);
    lo = _mm256_permute2f128_ps(l, h, 0x20);
    hi = _mm256_permute2f128_ps(l, h, 0x31);
  }
};

constexpr Kernels make_table() {
  Kernels k = onerow::table<Avx2>("avx2");
  // Folded: the adder beside the two multiply-add units takes the other
  // half of the work (the lanes, all multiply-adds, took a sixth longer).
  k.doubler = lanes::folded_doubler<Avx2Lanes>;
  k.doubler_frames = Avx2Lanes::W;
  k.widen = lanes::widen<Avx2Lanes>;
  k.short_jobs = lanes::short_jobs<Avx2Lanes>;
  k.batch = batched::batch<Avx2Blocks>;
  k.width = Avx2Groups::W;
  k.groups = grouped::groups<Avx2Groups>;
  return k;
}

}  // namespace

extern const Kernels kAvx2Kernels = make_table();

}  // namespace vorel
