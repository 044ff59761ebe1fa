// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one-output kernels for AVX2 with fused multiply-add: eight lanes per
// vector. This unit alone is compiled for AVX2 (see CMakeLists.txt); it
// includes nothing but the intrinsics and templates of its own, so no code
// built for AVX2 can be shared with the rest of the library.
#include <immintrin.h>

#include "batched.h"
#include "grouped.h"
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
  static void store2(float* p, T a, T b) {
    // Interleaved within each 128-bit half, then the halves in order.
    const __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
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

// The doubler (Kernels::doubler) from its lane table, as the AVX-512 kernel
// does it: each group of four input frames makes 8 outputs in order, one
// per lane, a frame broadcast at each step against the step's lanes
// (unaligned signal vectors would cross a cache line nearly every other
// load). A step serves G groups of C channels; a lone group stores the
// lanes in `keep` only.
template <unsigned G, unsigned C, bool Masked>
inline __attribute__((always_inline)) void doubler_groups(const float* x, size_t xstride,
                                                          const float* lanes, unsigned steps,
                                                          float* y, size_t ystride, __m256i keep) {
  __m256 s[C][G];
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 8
    for (unsigned g = 0; g < G; ++g) s[c][g] = _mm256_setzero_ps();
  // The steps from both ends inwards, each end's table and frames followed
  // by pointers of their own (indices from the far end cost an address
  // computation each, on the ports the multiply-adds use).
  const float* lo_t = lanes;
  const float* hi_t = lanes + size_t(8) * (steps - 1);
  const float* lo_x[C];
  const float* hi_x[C];
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c) {
    lo_x[c] = x + c * xstride;
    hi_x[c] = lo_x[c] + (steps - 1);
  }
  auto step = [&](const float* t, const float* const (&xk)[C]) __attribute__((always_inline)) {
    const __m256 v = _mm256_load_ps(t);
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 8
      for (unsigned g = 0; g < G; ++g) s[c][g] = _mm256_fmadd_ps(v, _mm256_broadcast_ss(xk[c] + 4 * g), s[c][g]);
  };
  for (unsigned k = steps / 2; k > 0; --k) {
    step(lo_t, lo_x);
    step(hi_t, hi_x);
    lo_t += 8;
    hi_t -= 8;
#pragma GCC unroll 2
    for (unsigned c = 0; c < C; ++c) {
      ++lo_x[c];
      --hi_x[c];
    }
  }
  if (steps % 2) step(lo_t, lo_x);
#pragma GCC unroll 2
  for (unsigned c = 0; c < C; ++c)
#pragma GCC unroll 8
    for (unsigned g = 0; g < G; ++g) {
      float* yg = y + c * ystride + 8 * g;
      if (Masked)
        _mm256_maskstore_ps(yg, keep, s[c][g]);
      else
        _mm256_storeu_ps(yg, s[c][g]);
    }
}

template <unsigned C>
void doubler_runs(const float* x, size_t xstride, const float* lanes, unsigned steps,
                  unsigned first, unsigned n, float* y, size_t ystride) {
  constexpr unsigned F = 4, G = C == 1 ? 8 : 4;
  const unsigned end = first + n;
  float* y0 = y - 2 * first;  // where pair 0 would go
  const __m256i all = _mm256_set1_epi32(-1);
  unsigned i = first - first % F;
  while (i < end) {
    if (i < first || i + F > end) {
      const int lo = i < first ? int(first - i) : 0, hi = i + F > end ? int(end - i) : int(F);
      doubler_groups<1, C, true>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride,
                                 lanes_between(2 * lo, 2 * hi));
      i += F;
    } else if (i + F * G <= end) {
      doubler_groups<G, C, false>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride, all);
      i += F * G;
    } else {
      doubler_groups<1, C, false>(x + i, xstride, lanes, steps, y0 + 2 * i, ystride, all);
      i += F;
    }
  }
}

void doubler(const float* x, size_t xstride, const float*, const float*, const float* lanes,
             unsigned taps, unsigned first, unsigned n, unsigned nchan, float* y, size_t ystride) {
  const unsigned steps = taps + 3;  // lane l's window starts l frames into its group's
  unsigned c = 0;
  for (; c + 2 <= nchan; c += 2)
    doubler_runs<2>(x + c * xstride, xstride, lanes, steps, first, n, y + c * ystride, ystride);
  if (c < nchan)
    doubler_runs<1>(x + c * xstride, xstride, lanes, steps, first, n, y + c * ystride, ystride);
}

// The sums of 8 vectors, in order, by a tree of shuffles (as sums16 in the
// AVX-512 unit): each sum takes the same path whichever vector it comes from.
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

// The short stage (Kernels::short_jobs): 8 sums at a time, 4 jobs against a
// pair of channels or 8 against one, each job's four products summed in
// pairs, then folded by sums8. A block short of jobs repeats its last one
// and leaves the copies unstored.
template <unsigned C>
inline __attribute__((always_inline)) __m256 short_block(const float* table, const Job* jobs,
                                                         unsigned have, const float* hist,
                                                         size_t stride, unsigned ch) {
  constexpr unsigned J = 8 / C;
  __m256 acc[8];
#pragma GCC unroll 8
  for (unsigned j = 0; j < J; ++j) {
    const Job& job = jobs[j < have ? j : have - 1];
    const float* c = table + size_t(job.row) * kShortRow;
    const __m256 f = _mm256_set1_ps(job.a), g = _mm256_set1_ps(job.a * 0.5f - 0.5f);
    __m256 w[4];
#pragma GCC unroll 4
    for (unsigned v = 0; v < 4; ++v)
      w[v] = _mm256_fmadd_ps(f, _mm256_fmadd_ps(g, _mm256_load_ps(c + 2 * kShortTaps + 8 * v),
                                                _mm256_load_ps(c + kShortTaps + 8 * v)),
                             _mm256_load_ps(c + 8 * v));
#pragma GCC unroll 2
    for (unsigned k = 0; k < C; ++k) {
      const float* x = hist + job.off + (ch + k) * stride;
      const __m256 lo = _mm256_fmadd_ps(w[1], _mm256_loadu_ps(x + 8), _mm256_mul_ps(w[0], _mm256_loadu_ps(x)));
      const __m256 hi = _mm256_fmadd_ps(w[3], _mm256_loadu_ps(x + 24), _mm256_mul_ps(w[2], _mm256_loadu_ps(x + 16)));
      acc[C * j + k] = _mm256_add_ps(lo, hi);
    }
  }
  return sums8(acc);
}

void short_jobs(const float* table, const Job* jobs, unsigned m, const float* hist, size_t stride,
                unsigned nchan, float* out) {
  if (nchan <= 2) {
    const unsigned J = 8 / nchan;
    for (unsigned j = 0; j < m; j += J) {
      const unsigned have = m - j < J ? m - j : J;
      const __m256 s = nchan == 2 ? short_block<2>(table, jobs + j, have, hist, stride, 0)
                                  : short_block<1>(table, jobs + j, have, hist, stride, 0);
      float* o = out + size_t(j) * nchan;
      if (have == J)
        _mm256_storeu_ps(o, s);
      else
        _mm256_maskstore_ps(o, lanes_between(0, int(have * nchan)), s);
    }
    return;
  }
  alignas(32) float v[8];
  for (unsigned j = 0; j < m; j += 4) {
    const unsigned have = m - j < 4 ? m - j : 4;
    unsigned ch = 0;
    for (; ch + 2 <= nchan; ch += 2) {
      _mm256_store_ps(v, short_block<2>(table, jobs + j, have, hist, stride, ch));
      for (unsigned i = 0; i < have; ++i) {
        out[size_t(j + i) * nchan + ch] = v[2 * i];
        out[size_t(j + i) * nchan + ch + 1] = v[2 * i + 1];
      }
    }
    if (ch < nchan) {
      _mm256_store_ps(v, short_block<1>(table, jobs + j, have, hist, stride, ch));
      for (unsigned i = 0; i < have; ++i) out[size_t(j + i) * nchan + ch] = v[i];
    }
  }
}

constexpr Kernels make_table() {
  Kernels k = onerow::table<Avx2>("avx2");
  k.doubler = doubler;
  k.doubler_frames = 4;
  k.short_jobs = short_jobs;
  k.batch = batched::batch<Avx2Blocks>;
  k.width = Avx2Groups::W;
  k.groups = grouped::groups<Avx2Groups>;
  return k;
}

}  // namespace

extern const Kernels kAvx2Kernels = make_table();

}  // namespace vorel
