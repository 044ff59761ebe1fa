// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one-output kernels for baseline x86-64 (SSE2): four lanes per vector.
#include <immintrin.h>

#include "onerow.h"

namespace vorel {

namespace {

struct Sse2 {
  using T = __m128;
  static constexpr unsigned W = 4, U = 4;
  static constexpr bool kFoldInDouble = false;
  static T zero() { return _mm_setzero_ps(); }
  static T set1(float f) { return _mm_set1_ps(f); }
  static T load(const float* p) { return _mm_load_ps(p); }
  static T loadu(const float* p) { return _mm_loadu_ps(p); }
  static void storeu(float* p, T a) { _mm_storeu_ps(p, a); }
  static T add(T a, T b) { return _mm_add_ps(a, b); }
  static T madd(T a, T b, T acc) { return _mm_add_ps(acc, _mm_mul_ps(a, b)); }
  static double hsum(T a) {
    const __m128d s = _mm_add_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(_mm_movehl_ps(a, a)));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
  }
};

}  // namespace

extern const Kernels kSse2Kernels = onerow::table<Sse2>("sse2");

}  // namespace vorel
