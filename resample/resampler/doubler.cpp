// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "doubler.h"

#include <cstring>
#include <memory>
#include <new>

#include "history.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorel {

namespace {
// Input frames per run: a few thousand pairs between moves.
constexpr unsigned kRun = 4096;
// Frames a kernel may read past the last one a pair needs.
constexpr unsigned kSlack = 16;
}  // namespace

Doubler::~Doubler() { release(); }

void Doubler::release() {
  free_floats(buf_);
  free_floats(lanes_);
  free_floats(wide_);
  buf_ = lanes_ = wide_ = nullptr;
  wstride_ = 0;
  width_ = wide_done_ = 0;
  taps_ = nchan_ = cap_ = held_ = mo_ = 0;
  stride_ = 0;
}

bool Doubler::init(unsigned nchan, const FilterSpec& spec) {
  release();
  kern_ = &kernels();
  if (nchan == 0 || spec.half == 0 || !kern_->doubler) return false;
  // The filter at twice the rate, as its two phases (at most 2 * spec.half
  // taps each).
  std::unique_ptr<double[]> rows(new (std::nothrow) double[4 * size_t(spec.half)]);
  unsigned half = 0;
  if (!rows || !doubler_rows(spec, &half, rows.get(), rows.get() + 2 * size_t(spec.half))) return false;
  const double* c0 = rows.get();
  const double* c1 = c0 + 2 * size_t(spec.half);
  const unsigned taps = 2 * half;
  cap_ = kRun + taps;
  stride_ = (size_t(cap_) + kSlack + 15) & ~size_t(15);
  buf_ = alloc_floats(stride_ * nchan);
  const unsigned frames = kern_->doubler_frames, steps = taps + frames - 1;
  const bool folded = kern_->widen != nullptr;
  lanes_ = alloc_floats(folded ? size_t(taps) * frames : size_t(steps) * 2 * frames);
  if (folded) {
    width_ = frames;
    wstride_ = stride_ * width_;
    wide_ = alloc_floats(wstride_ * nchan);
  }
  if (!buf_ || !lanes_ || (width_ && !wide_)) {
    release();
    return false;
  }
  taps_ = taps;
  nchan_ = nchan;
  // Rounded to float and laid out per lane: lane 2l + p of step k holds
  // phase p's tap k - l.
  if (folded) {
    // Step s, from the outer taps in, in every lane: the coefficients of
    // row 0 and row 1 half - 1 - s taps before their centres (row 0's centre
    // tap halved: its frame is added to itself).
    const unsigned half = taps / 2;
    for (unsigned s = 0; s < half; ++s)
      for (unsigned l = 0; l < frames; ++l) {
        lanes_[(2 * s) * frames + l] = float(s == half - 1 ? c0[s] / 2 : c0[s]);
        lanes_[(2 * s + 1) * frames + l] = float(c1[s]);
      }
    clear();
    return true;
  }
  for (unsigned k = 0; k < steps; ++k)
    for (unsigned l = 0; l < frames; ++l) {
      const bool in = k >= l && k - l < taps;
      lanes_[(size_t(k) * frames + l) * 2] = in ? float(c0[k - l]) : 0.0f;
      lanes_[(size_t(k) * frames + l) * 2 + 1] = in ? float(c1[k - l]) : 0.0f;
    }
  clear();
  return true;
}

void Doubler::clear() {
  if (!buf_) return;
  // Zeros also past the frames held: kernels read a little beyond.
  std::memset(buf_, 0, stride_ * nchan_ * sizeof(float));
  held_ = mo_ = wide_done_ = 0;
}

unsigned Doubler::push(const float* data, unsigned n) {
  const unsigned from = mo_ - mo_ % kDoublerFrames;
  if (held_ == cap_ && from > 0) {
    // Move what the next pairs still need back to the start, by whole
    // groups of the kernels' lanes.
    for (unsigned c = 0; c < nchan_; ++c) std::memmove(run(c), run(c) + from, (held_ - from) * sizeof(float));
    held_ -= from;
    mo_ -= from;
    wide_done_ = mo_;
  }
  const unsigned room = cap_ - held_;
  if (n > room) n = room;
  if (!data) {
    for (unsigned c = 0; c < nchan_; ++c) std::memset(run(c) + held_, 0, n * sizeof(float));
    held_ += n;
    return n;
  }
  unsigned i = 0;
#ifdef __SSE2__
  if (nchan_ == 2) {
    // Four frames at a time: the left and the right samples apart.
    float* l = run(0) + held_;
    float* r = run(1) + held_;
    for (; i + 4 <= n; i += 4) {
      const __m128 a = _mm_loadu_ps(data + 2 * i), b = _mm_loadu_ps(data + 2 * i + 4);
      _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
#endif
  for (unsigned c = 0; c < nchan_; ++c) {
    float* r = run(c) + held_;
    const float* d = data + c;
    for (unsigned j = i; j < n; ++j) r[j] = d[size_t(j) * nchan_];
  }
  held_ += n;
  return n;
}

void Doubler::widen() {
  const unsigned from = wide_done_, to = held_;
  if (to <= from) return;
  for (unsigned c = 0; c < nchan_; ++c)
    kern_->widen(run(c) + from, to - from, wide_ + c * wstride_ + size_t(width_) * from);
  // The last vectors hold frames not taken yet: made again next time.
  if (to >= from + width_) wide_done_ = to - width_ + 1;
}

}  // namespace vorel
