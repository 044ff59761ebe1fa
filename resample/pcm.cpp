// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "pcm.h"

#include <cmath>
#include <cstdint>

#include "cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCM_X86 1
#endif

namespace pcm {

namespace {

constexpr float TWO_POW_M31 = 0x1p-31f;

// One sample at a time, from `i` on; the vector loops leave their tails here.
void to_float_from(const unsigned char* in, float* out, size_t i, size_t n, int width) {
  for (; i < n; ++i) {
    const unsigned char* p = in + i * width;
    // The sample in the top bits of a 32-bit word, as libsndfile reads it.
    const uint32_t w = width == 2 ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24
                                  : uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24;
    out[i] = static_cast<float>(static_cast<int32_t>(w)) * TWO_POW_M31;
  }
}

void from_float_from(const float* in, unsigned char* out, size_t i, size_t n, int width) {
  const float scale = width == 2 ? 32767.0f : 8388607.0f;
  for (; i < n; ++i) {
    const float x = in[i] * scale;
    const uint32_t v = static_cast<uint32_t>(std::lrintf(x));
    unsigned char* p = out + i * width;
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    if (width == 3) p[2] = static_cast<unsigned char>(v >> 16);
  }
}

#ifdef PCM_X86

#define PCM_AVX2 __attribute__((target("avx2")))

// Eight samples at a time. 24-bit: each 128-bit half takes four samples
// (12 bytes) and spreads them to the top three bytes of 32-bit lanes; the
// loads reach 4 bytes past the eight samples, so the loop stops 10 samples
// before the end.
PCM_AVX2 void to_float_avx2(const unsigned char* in, float* out, size_t n, int width) {
  size_t i = 0;
  const __m256 scale = _mm256_set1_ps(TWO_POW_M31);
  if (width == 3) {
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    for (; i + 10 <= n; i += 8) {
      const unsigned char* p = in + 3 * i;
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
      const __m256i w = _mm256_shuffle_epi8(v, spread);
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(w), scale));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m256i w = _mm256_slli_epi32(
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i))), 16);
      _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(w), scale));
    }
  }
  to_float_from(in, out, i, n, width);
}

// Eight samples at a time; cvtps2dq rounds to nearest, ties to even, as
// lrintf does in the default rounding mode. 24-bit: each half packs its four
// samples into its low 12 bytes; the second half's 16-byte store covers the
// first half's 4 spare bytes and reaches 4 past the eight samples, so the
// loop stops 10 samples before the end.
PCM_AVX2 void from_float_avx2(const float* in, unsigned char* out, size_t n, int width) {
  size_t i = 0;
  if (width == 3) {
    const __m256 scale = _mm256_set1_ps(8388607.0f);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (; i + 10 <= n; i += 8) {
      const __m256i v =
          _mm256_shuffle_epi8(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + i), scale)), pack);
      unsigned char* p = out + 3 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(v, 1));
    }
  } else {
    const __m256 scale = _mm256_set1_ps(32767.0f);
    for (; i + 8 <= n; i += 8) {
      const __m256i v = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + i), scale));
      // Within +-32767: the saturating pack changes nothing.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                       _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
  }
  from_float_from(in, out, i, n, width);
}

// Four chains of eight lanes (the SSE2 form's two of four wait on maxps's
// latency): lane l keeps the samples i with i % 8 == l, so lanes l and l + 4
// together keep those with i % 4 == l. Returns how many samples it took.
PCM_AVX2 size_t max_magnitude_avx2(const float* x, size_t n, float* m) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 a[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (unsigned k = 0; k < 4; ++k)
      a[k] = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i + 8 * k), magnitude), a[k]);
  // No NaN ever enters the chains, so the order they are merged in is free.
  const __m256 v = _mm256_max_ps(_mm256_max_ps(a[0], a[1]), _mm256_max_ps(a[2], a[3]));
  _mm_storeu_ps(m, _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
  return i;
}

bool have_avx2() {
  const vorel::Isa isa = vorel::chosen_isa();
  return isa == vorel::Isa::avx2 || isa == vorel::Isa::avx512;
}

// maxps and minps are exactly the two comparisons of the plain loop, NaN
// included (an unordered compare yields the second operand), four at a time;
// the ordered range test counts what stays inside, NaN excluded, in four
// lane counters (a true compare is -1), summed per run so none overflows.
size_t clip_sse2(float* x, size_t n, uint64_t& clipped) {
  const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
  constexpr size_t RUN = size_t(1) << 24;
  size_t i = 0;
  while (n - i >= 4) {
    const size_t len = (n - i < RUN ? n - i : RUN) & ~size_t(3);
    __m128i inside = _mm_setzero_si128();
    for (const size_t end = i + len; i < end; i += 4) {
      const __m128 v = _mm_loadu_ps(x + i);
      inside = _mm_sub_epi32(inside, _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(v, lo), _mm_cmple_ps(v, hi))));
      _mm_storeu_ps(x + i, _mm_min_ps(_mm_max_ps(v, lo), hi));
    }
    alignas(16) uint32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), inside);
    clipped += len - (uint64_t(c[0]) + c[1] + c[2] + c[3]);
  }
  return i;
}

#endif

}  // namespace

void to_float(const unsigned char* in, float* out, size_t n, int width) {
#ifdef PCM_X86
  if (have_avx2()) return to_float_avx2(in, out, n, width);
#endif
  to_float_from(in, out, 0, n, width);
}

void from_float(const float* in, unsigned char* out, size_t n, int width) {
#ifdef PCM_X86
  if (have_avx2()) return from_float_avx2(in, out, n, width);
#endif
  from_float_from(in, out, 0, n, width);
}

void max_magnitude(const float* x, size_t n, unsigned period, float* out) {
  float m[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  size_t i = 0;
#ifdef PCM_X86
  if (have_avx2()) {
    i = max_magnitude_avx2(x, n, m);
  } else if (vorel::chosen_isa() != vorel::Isa::generic) {
    // maxps yields its second operand when either is NaN: a NaN sample
    // leaves the running maximum as it was.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = a;
    for (; i + 8 <= n; i += 8) {
      a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), a);
      b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude), b);
    }
    _mm_storeu_ps(m, _mm_max_ps(a, b));
  }
#endif
  for (; i < n; ++i) {
    const float v = std::fabs(x[i]);
    if (m[i % 4] < v) m[i % 4] = v;
  }
  for (unsigned k = 0; k < period; ++k) {
    out[k] = 0.0f;
    for (unsigned l = k; l < 4; l += period) out[k] = out[k] < m[l] ? m[l] : out[k];
  }
}

uint64_t clip(float* x, size_t n) {
  uint64_t clipped = 0;
  size_t i = 0;
#ifdef PCM_X86
  if (vorel::chosen_isa() != vorel::Isa::generic) i = clip_sse2(x, n, clipped);
#endif
  for (; i < n; ++i) {
    float v = x[i];
    clipped += !(v >= -1.0f && v <= 1.0f);
    v = v > -1.0f ? v : -1.0f;  // written this way round so that NaN becomes -1.0
    v = v < 1.0f ? v : 1.0f;
    x[i] = v;
  }
  return clipped;
}

}  // namespace pcm
