// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "halfband.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "filterdesign.h"
#include "history.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorel {

namespace {
// Half-rate frames per run: a few thousand outputs between moves.
constexpr unsigned kRun = 8192;
// A half-band filter's stopband ripple equals its passband ripple, which a
// Kaiser window designed for the final stage's attenuation leaves a few dB
// above it: designed 5 dB deeper, every stage measured -140.7 dB or below.
constexpr double kAttenuation = kDesignAttenuation + 5.0;
constexpr double kBeta = 0.1102 * (kAttenuation - 8.7);
}  // namespace

Halfband::~Halfband() { release(); }

void Halfband::release() {
  free_floats(buf_);
  free_floats(g_);
  buf_ = g_ = nullptr;
  k_ = nchan_ = cap_ = ne_ = no_ = mo_ = 0;
  stride_ = 0;
}

unsigned Halfband::pairs_for(const FilterSpec& next) {
  // What folds back onto the final stage's stopband goes no further, and
  // what folds onto the top of its transition band is attenuated by both
  // filters: this stage's transition may run from `edge` to 2 - edge, edge
  // lying 0.35 of the final transition below its stopband, but no more than
  // 0.03 of this stage's output Nyquist frequency (a wide final transition
  // attenuates too little that far down). Computed over every ratio the
  // decimator serves and final filters of 8 to 200 taps a side, the product
  // of the two responses stays at -142 dB or below wherever this rule gives
  // fewer pairs than ending the transition where content folds onto the
  // final stopband edge, which took a third more for nothing (60 instead of
  // 46 for 96 -> 44.1 kHz).
  const double stop = next.cutoff + 0.5 * next.width;
  const double edge = stop - std::min(0.35 * next.width, 0.03);
  // As a fraction of the input rate; Kaiser's length estimate for the design
  // attenuation, with a tenth to spare for the passband's flatness.
  const double width = 0.5 * (1.0 - edge);
  const double taps = 1.1 * (kAttenuation - 7.95) / (14.36 * width);
  return static_cast<unsigned>(std::ceil((taps + 1.0) / 4.0));
}

bool Halfband::init(unsigned nchan, unsigned k) {
  release();
  if (nchan == 0 || k == 0) return false;
  cap_ = kRun + 2 * k;
  stride_ = (size_t(cap_) + 32 + 15) & ~size_t(15);
  kern_ = &kernels();
  const unsigned lanes = kern_->halfband_width;
  buf_ = alloc_floats(stride_ * 2 * nchan);
  g_ = alloc_floats(lanes ? size_t(2) * lanes * (k + lanes - 1) : k);
  if (!buf_ || !g_) {
    release();
    return false;
  }
  k_ = k;
  nchan_ = nchan;
  sse2_ = chosen_isa() != Isa::generic;
  // Kaiser-windowed sinc at a quarter of the input rate, 4k - 1 taps: the
  // odd taps (counted from the centre) alone are not zero. Normalised to
  // unity gain at DC; the centre tap is then 1/2 within rounding, and 1/2
  // is what the kernels use.
  const unsigned half = 2 * k - 1;
  const double beta = kBeta;
  double sum = 0.0;
  std::vector<double> h(k);
  for (unsigned j = 0; j < k; ++j) {
    const double t = 2.0 * j + 1.0;  // distance from the centre
    const double z = t / (half + 1.0);
    const double w = bessel_i0(beta * std::sqrt(1.0 - z * z)) / bessel_i0(beta);
    const double x = M_PI * 0.5 * t;
    h[j] = 0.5 * std::sin(x) / x * w;
    sum += 2.0 * h[j];
  }
  // The odd taps must add up to 1/2 for unity gain with the centre's 1/2.
  auto g = [&](unsigned j) { return float(h[j] * 0.5 / sum); };
  if (lanes == 0) {
    for (unsigned j = 0; j < k; ++j) g_[j] = g(j);
  } else {
    // Lanes (Kernels::halfband): lane l of step s takes window tap s - l of
    // the left half, and tap 2k + lanes - 2 - s - l of the right half
    // (window tap j meets odd frame j from the output's first).
    const unsigned w = lanes;
    for (unsigned s = 0; s < k + w - 1; ++s)
      for (unsigned l = 0; l < w; ++l) {
        const int left = int(s) - int(l), right = int(2 * k + w - 2 - s - l);
        g_[2 * w * s + l] = left >= 0 && left < int(k) ? g(k - 1 - unsigned(left)) : 0.0f;
        g_[2 * w * s + w + l] = right >= int(k) && right < int(2 * k) ? g(unsigned(right) - k) : 0.0f;
      }
  }
  clear();
  return true;
}

void Halfband::clear() {
  if (!buf_) return;
  std::memset(buf_, 0, stride_ * 2 * nchan_ * sizeof(float));
  ne_ = no_ = mo_ = 0;
}

unsigned Halfband::ready() const {
  // Output m needs odd frames up to m + 2k - 1 and even frame m + k.
  const unsigned a = no_ >= 2 * k_ ? no_ - 2 * k_ + 1 : 0;
  const unsigned b = ne_ >= k_ ? ne_ - k_ : 0;
  const unsigned r = a < b ? a : b;
  return r > mo_ ? r - mo_ : 0;
}

unsigned Halfband::push(const float* data, unsigned n) {
  if (ne_ == cap_ && mo_ > 0) {
    // Move what the next outputs still need back to the start.
    for (unsigned c = 0; c < 2 * nchan_; ++c) {
      float* r = buf_ + c * stride_;
      const unsigned held = (c % 2 ? no_ : ne_) - mo_;
      std::memmove(r, r + mo_, held * sizeof(float));
    }
    ne_ -= mo_;
    no_ -= mo_;
    mo_ = 0;
  }
  const unsigned room = 2 * cap_ - ne_ - no_;
  if (n > room) n = room;
  if (!data) {
    // Silence: the even runs get the first, third ... frame, the odd runs
    // the others.
    const unsigned to_even = (n + (ne_ > no_ ? 0 : 1)) / 2, to_odd = n - to_even;
    for (unsigned c = 0; c < nchan_; ++c) {
      std::memset(even(c) + ne_, 0, to_even * sizeof(float));
      std::memset(odd(c) + no_, 0, to_odd * sizeof(float));
    }
    ne_ += to_even;
    no_ += to_odd;
    return n;
  }
  unsigned i = 0;
  // A frame left over from an odd count goes to the odd runs first.
  if (n > 0 && ne_ > no_) {
    for (unsigned c = 0; c < nchan_; ++c) odd(c)[no_] = data[c];
    ++no_;
    i = 1;
  }
  const unsigned pairs = (n - i) / 2;
  if (nchan_ == 2) {
    float* el = even(0) + ne_;
    float* ol = odd(0) + no_;
    float* er = even(1) + ne_;
    float* orr = odd(1) + no_;
    const float* d = data + 2 * i;
    unsigned p = 0;
#ifdef __SSE2__
    // Eight frames at a time: the left and right samples, then their even
    // and odd frames.
    if (sse2_)
      for (; p + 4 <= pairs; p += 4) {
        const float* s = d + 4 * p;
        const __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4);
        const __m128 c = _mm_loadu_ps(s + 8), e = _mm_loadu_ps(s + 12);
        const __m128 l0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 l1 = _mm_shuffle_ps(c, e, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r1 = _mm_shuffle_ps(c, e, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(el + p, _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(ol + p, _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(er + p, _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(orr + p, _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)));
      }
#endif
    for (; p < pairs; ++p) {
      el[p] = d[4 * p];
      er[p] = d[4 * p + 1];
      ol[p] = d[4 * p + 2];
      orr[p] = d[4 * p + 3];
    }
  } else {
    for (unsigned c = 0; c < nchan_; ++c) {
      float* e = even(c) + ne_;
      float* o = odd(c) + no_;
      const float* d = data + size_t(i) * nchan_ + c;
      for (unsigned p = 0; p < pairs; ++p) {
        e[p] = d[size_t(2 * p) * nchan_];
        o[p] = d[size_t(2 * p + 1) * nchan_];
      }
    }
  }
  ne_ += pairs;
  no_ += pairs;
  i += 2 * pairs;
  if (i < n) {
    const float* d = data + size_t(i) * nchan_;
    for (unsigned c = 0; c < nchan_; ++c) even(c)[ne_] = d[c];
    ++ne_;
    ++i;
  }
  return n;
}

}  // namespace vorel
