// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Inside VResampler: a finely sampled polyphase windowed-sinc table with
// quadratic interpolation between its phases. Not installed; VResampler
// holds one behind a pointer.
#pragma once

#include <cstdint>

#include "converter.h"

namespace vorel {

class VariableRatio : public Converter {
 public:
  // As VResampler::setup(); 0, kRefused or kMemoryShort.
  int setup(double ratio, unsigned nchan, unsigned hlen);
  int setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen);
  int reset();
  int process();

  // Filter phases per input frame, and table rows (one per two phases).
  static constexpr unsigned kPhases = 256;
  static constexpr unsigned kRowBits = 7;
  static constexpr unsigned kRows = 1u << kRowBits;

 private:
  // The table holds kRows rows, each with its slope and curvature towards
  // the next two phases; an output between phases 2r and 2r + 2 takes the
  // quadratic through the three.
  // The position runs in 64-bit fixed point, so that stepping on is an
  // integer add whose carry is the frame advance (no rounding drift, and no
  // long floating-point dependency chain from one output to the next).
  unsigned step_int_ = 0;      // whole input frames per output frame
  uint64_t step_frac_ = 0;     // and the fraction, in units of 2^-64
  uint64_t frac_ = 0;          // next output lies frac_ * 2^-64 frames past the window's centre
  // With an exact ratio of rates, the fraction's step has a remainder
  // step_rem_ / den_ (in units of 2^-64), gathered in rem_ (den_ is 1 otherwise).
  uint64_t step_rem_ = 0, rem_ = 0, den_ = 1;

  int make_table(double ratio, unsigned nchan, unsigned hlen);
};

}  // namespace vorel
