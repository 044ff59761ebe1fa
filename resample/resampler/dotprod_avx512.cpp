// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The grouped kernel with AVX-512: sixteen outputs per vector. This unit
// alone is compiled for AVX-512 (see CMakeLists.txt) and is called only
// where the processor has it.
#include <immintrin.h>

#include "grouped.h"

namespace vorel {

namespace {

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

void groups_avx512(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
                   unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out) {
  grouped::groups<Avx512Groups>(gtable, typestride, steps, g, n, gstep, hist, stride, nchan, out);
}

}  // namespace vorel
