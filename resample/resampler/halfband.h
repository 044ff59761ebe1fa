// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A half-band decimator by two: the first stage of a large down-conversion.
// Its filter keeps only what the final stage lets through and what would
// fold back onto it, so it is short; every other tap of a half-band filter
// is zero and the rest come in equal pairs, so an output costs one add and
// one multiply-add per pair. Not installed; FixedRatio holds one.
#pragma once

#include <cstddef>

#include "dotprod.h"
#include "filterdesign.h"

namespace vorel {

class Halfband {
 public:
  Halfband() = default;
  ~Halfband();
  Halfband(const Halfband&) = delete;
  Halfband& operator=(const Halfband&) = delete;

  // Pairs of taps (besides the centre) for a stage whose output goes on to
  // the final stage `next` (its frequencies relative to this stage's output
  // Nyquist frequency, cutoff below 1).
  static unsigned pairs_for(const FilterSpec& next);

  // Allocates for nchan channels and `k` pairs; false when memory is short.
  bool init(unsigned nchan, unsigned k);
  void release();
  // Nothing taken yet.
  void clear();

  // Output m is centred on input frame 2m + 2k and needs the input up to
  // frame 2m + 4k - 1.
  unsigned pairs() const { return k_; }

  // Takes up to n interleaved frames (silence when data is null); returns
  // how many (0 only when the outputs still to be made fill the buffer).
  unsigned push(const float* data, unsigned n);
  // Outputs the input taken so far allows and not made yet.
  unsigned ready() const;
  // Makes the next n (<= ready()) outputs, channel c's at out[c] (whole
  // vectors may be written past the n-th, as History::write_at allows).
  template <class Out>
  void make(unsigned n, Out out) {
    for (unsigned c = 0; c < nchan_; ++c)
      kern_->halfband(even(c) + mo_, odd(c) + mo_, g_, k_, n, out(c));
    mo_ += n;
  }

 private:
  float* even(unsigned c) const { return buf_ + 2 * c * stride_; }
  float* odd(unsigned c) const { return buf_ + (2 * c + 1) * stride_; }

  float* buf_ = nullptr;  // per channel a run of even, then of odd input frames
  float* g_ = nullptr;    // the pairs' coefficients, nearest the centre first
  unsigned k_ = 0;
  unsigned nchan_ = 0;
  unsigned cap_ = 0;      // frames per run
  size_t stride_ = 0;     // floats from one run to the next
  unsigned ne_ = 0, no_ = 0;  // even and odd frames held
  unsigned mo_ = 0;       // next output: needs odd frames mo_ .. mo_ + 2k - 1
  bool sse2_ = false;     // vector code for stereo input (not with the generic kernel)
  const Kernels* kern_ = nullptr;
};

}  // namespace vorel
