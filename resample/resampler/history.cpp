// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "history.h"

#include <cstdlib>
#include <cstring>

#include "cpu.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorel {

namespace {
// Frames taken between two moves of the window back to the start of the
// buffer; the move costs `len` frames, so this keeps it a few per cent. It
// also bounds how many outputs one batch can make.
constexpr unsigned kRun = 8192;
}  // namespace

float* alloc_floats(size_t n) {
  size_t bytes = ((n * sizeof(float)) + 63) & ~size_t(63);
  if (bytes == 0) bytes = 64;
  return static_cast<float*>(std::aligned_alloc(64, bytes));
}

void free_floats(float* p) { std::free(p); }

History::~History() { release(); }

void History::release() {
  free_floats(buf_);
  buf_ = nullptr;
  nchan_ = len_ = lead_ = cap_ = pos_ = end_ = 0;
  zero_ahead_ = false;
  stride_ = 0;
}

bool History::init(unsigned nchan, unsigned len, unsigned lead, unsigned tail) {
  release();
  if (nchan == 0 || len == 0) return false;
  // 16 frames of slack keep a frame's place modulo 16 across moves; the
  // runs are 64-byte aligned and end 32 floats past the last frame (and the
  // tail), which covers the whole vectors a kernel reads around a window.
  cap_ = lead + len + kRun + 16;
  stride_ = (size_t(cap_) + tail + 32 + 15) & ~size_t(15);
  buf_ = alloc_floats(stride_ * nchan);
  if (!buf_) {
    cap_ = 0;
    stride_ = 0;
    return false;
  }
  nchan_ = nchan;
  len_ = len;
  lead_ = lead;
  zero_ahead_ = tail > 0;
  sse2_ = chosen_isa() != Isa::generic;
  clear();
  return true;
}

void History::clear() {
  if (!buf_) return;
  std::memset(buf_, 0, stride_ * nchan_ * sizeof(float));
  pos_ = end_ = lead_ + len_;
}

void History::commit(unsigned n) {
  pos_ += n;
  // The writer's whole vectors past the frames made part of the history
  // (at most 32 floats) become zeros again.
  if (zero_ahead_)
    for (unsigned c = 0; c < nchan_; ++c) std::memset(buf_ + c * stride_ + pos_, 0, 32 * sizeof(float));
}

unsigned History::reserve(unsigned n) {
  if (pos_ == cap_) {
    // Move the window and what is ahead of it back to the start, to the
    // same place modulo 16: the kernels' results depend on a window's
    // alignment, which must follow from its place in the stream alone and
    // not from when the moves happen.
    const unsigned keep = lead_ + len_ + ahead();
    const unsigned from = cap_ - keep, to = from % 16;
    for (unsigned c = 0; c < nchan_; ++c) {
      float* b = buf_ + c * stride_;
      std::memmove(b + to, b + from, keep * sizeof(float));
      if (zero_ahead_) std::memset(b + to + keep, 0, (stride_ - to - keep) * sizeof(float));
    }
    end_ = to + lead_ + len_;
    pos_ = to + keep;
  }
  return n < cap_ - pos_ ? n : cap_ - pos_;
}

unsigned History::push(const float* data, unsigned n) {
  n = reserve(n);
  if (data == nullptr) {
    for (unsigned c = 0; c < nchan_; ++c) std::memset(buf_ + c * stride_ + pos_, 0, n * sizeof(float));
  } else if (nchan_ == 1) {
    std::memcpy(buf_ + pos_, data, n * sizeof(float));
  } else if (nchan_ == 2) {
    float* l = buf_ + pos_;
    float* r = buf_ + stride_ + pos_;
    unsigned i = 0;
#ifdef __SSE2__
    // Four frames at a time: the even and the odd samples of two vectors.
    if (sse2_)
      for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_loadu_ps(data + 2 * i), b = _mm_loadu_ps(data + 2 * i + 4);
        _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
#endif
    for (; i < n; ++i) {
      l[i] = data[2 * i];
      r[i] = data[2 * i + 1];
    }
  } else {
    for (unsigned c = 0; c < nchan_; ++c) {
      float* b = buf_ + c * stride_ + pos_;
      const float* s = data + c;
      for (unsigned i = 0; i < n; ++i) b[i] = s[size_t(i) * nchan_];
    }
  }
  pos_ += n;
  return n;
}

}  // namespace vorel
