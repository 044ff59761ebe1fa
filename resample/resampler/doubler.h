// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The first stage of a variable-ratio conversion: the input at twice its
// rate through the conversion's whole steep filter, two polyphase rows
// computed a vector of frames at a time (or, folded, both rows' symmetry
// used to halve the multiplications). What it leaves is band-limited to
// well below the new Nyquist frequency, so the variable-ratio stage after
// it needs only a short filter. Not installed; VariableRatio holds one.
#pragma once

#include <cstddef>

#include "dotprod.h"
#include "filterdesign.h"

namespace vorel {

class Doubler {
 public:
  Doubler() = default;
  ~Doubler();
  Doubler(const Doubler&) = delete;
  Doubler& operator=(const Doubler&) = delete;

  // Allocates for nchan channels and a filter with spec's band edges
  // (doubler_rows: a minimax design of at most 2 * spec.half taps at the
  // input rate); false when memory is short. Needs a kernel with a doubler
  // (Kernels::doubler).
  bool init(unsigned nchan, const FilterSpec& spec);
  void release();
  // Nothing taken yet.
  void clear();

  // Taps per row: the output pair m (outputs 2m and 2m + 1, at input times
  // m + taps / 2 - 1 and half a frame later) needs input frames m to
  // m + taps - 1. 0 when not set up.
  unsigned taps() const { return taps_; }

  // Takes up to n interleaved frames (silence when data is null); returns
  // how many (0 only when the pairs still to be made fill the buffer).
  unsigned push(const float* data, unsigned n);
  // Output pairs the input taken so far allows and not made yet.
  unsigned ready() const { return held_ >= taps_ + mo_ ? held_ - taps_ + 1 - mo_ : 0; }
  // Makes the next n (<= ready()) pairs, channel c's 2n outputs at out + c *
  // stride (whole vectors may be written past them, as History::write_at
  // allows).
  void make(unsigned n, float* out, size_t stride) {
    // From the start of mo_'s group: the runs move by whole groups, so a
    // pair always takes the same lane.
    const unsigned first = mo_ % kDoublerFrames;
    if (wide_) widen();
    const float* x = wide_ ? wide_ + size_t(width_) * (mo_ - first) : run(0) + (mo_ - first);
    kern_->doubler(x, wide_ ? wstride_ : stride_, lanes_, taps_, first, n, nchan_, out, stride);
    mo_ += n;
  }

 private:
  float* run(unsigned c) const { return buf_ + c * stride_; }
  // Brings the folded kernel's vectors up to the frames held.
  void widen();

  float* buf_ = nullptr;    // per channel a run of input frames
  float* lanes_ = nullptr;  // the rows of phase 0 and 1/2, laid out for the kernel (Kernels::doubler)
  unsigned taps_ = 0;
  unsigned nchan_ = 0;
  unsigned cap_ = 0;      // frames per run
  size_t stride_ = 0;     // floats from one run to the next
  unsigned held_ = 0;     // frames held
  unsigned mo_ = 0;       // next pair: needs frames mo_ .. mo_ + taps_ - 1
  // For a folded kernel (Kernels::widen), per channel and run frame f the
  // vector of frames f to f + width_ - 1; complete up to frame wide_done_
  // (past it, some lanes predate their frames).
  float* wide_ = nullptr;
  size_t wstride_ = 0;
  unsigned width_ = 0;
  unsigned wide_done_ = 0;
  const Kernels* kern_ = nullptr;
};

}  // namespace vorel
