// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one-output kernels for AVX2 with fused multiply-add: eight lanes per
// vector. This unit alone is compiled for AVX2 (see CMakeLists.txt); it
// includes nothing but the intrinsics and templates of its own, so no code
// built for AVX2 can be shared with the rest of the library.
#include <immintrin.h>

#include "onerow.h"

namespace vorel {

namespace {

struct Avx2 {
  using T = __m256;
  static constexpr unsigned W = 8, U = 4;
  static T zero() { return _mm256_setzero_ps(); }
  static T set1(float f) { return _mm256_set1_ps(f); }
  static T load(const float* p) { return _mm256_load_ps(p); }
  static T loadu(const float* p) { return _mm256_loadu_ps(p); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static T madd(T a, T b, T acc) { return _mm256_fmadd_ps(a, b, acc); }
  static double hsum(T a) {
    const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                    _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(d), _mm256_extractf128_pd(d, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
  }
};

}  // namespace

extern const Kernels kAvx2Kernels = onerow::table<Avx2>("avx2");

}  // namespace vorel
