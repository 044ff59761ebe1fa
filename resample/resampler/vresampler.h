// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Arbitrary-ratio sample-rate converter: a finely sampled polyphase
// windowed-sinc table with quadratic interpolation between its phases.
#pragma once

#include <cstdint>

#include "converter.h"

class VResampler : public vorel::Converter {
 public:
  VResampler();
  ~VResampler();

  // ratio = output frames per input frame, full quality from 1/32 to 32
  // (below 1 the cutoff falls to the output Nyquist frequency). nchan
  // interleaved channels, hlen taps on each side (96 is a good choice).
  // Returns 0 when accepted, nonzero otherwise (then the object is left
  // cleared). A previous set-up is released first.
  int setup(double ratio, unsigned int nchan, unsigned int hlen);
  void clear();
  int reset();

  // Same rules as Resampler::process(), with ratio for fs_out / fs_inp.
  int process();

  // Table rows per input frame.
  static constexpr unsigned kPhaseBits = 8;
  static constexpr unsigned kPhases = 256;

 private:
  // The table holds kPhases rows, each with its slope and curvature towards
  // the next two; an output between phases r and r + 1 takes the quadratic
  // through them.
  // The position runs in 64-bit fixed point, so that stepping on is an
  // integer add whose carry is the frame advance (no rounding drift, and no
  // long floating-point dependency chain from one output to the next).
  unsigned step_int_ = 0;      // whole input frames per output frame
  uint64_t step_frac_ = 0;     // and the fraction, in units of 2^-64
  uint64_t frac_ = 0;          // next output lies frac_ * 2^-64 frames past the window's centre
};
