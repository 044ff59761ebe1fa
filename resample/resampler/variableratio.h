// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Inside VResampler: a finely sampled polyphase windowed-sinc table with
// quadratic interpolation between its phases. Where it pays, the input goes
// first through a doubler that applies the steep filter at twice the rate,
// and the table is a short one over the doubled signal. Not installed;
// VResampler holds one behind a pointer.
#pragma once

#include <cstdint>

#include "converter.h"
#include "doubler.h"
#include "filterdesign.h"

namespace vorel {

class VariableRatio : public Converter {
 public:
  // As VResampler::setup(); 0, kRefused or kMemoryShort.
  int setup(double ratio, unsigned nchan, unsigned hlen);
  int setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen);
  int reset();
  int process();
  // As VResampler::inpsize(): with the doubler, the span of both stages.
  int inpsize() const { return pre_.taps() ? int(2 * reach_) : Converter::inpsize(); }

  // Table rows, one per two filter phases (256 phases per input frame).
  static constexpr unsigned kRowBits = 7;
  static constexpr unsigned kRows = 1u << kRowBits;
  // The same for the short table after the doubler: its signal lies far
  // below its Nyquist frequency, so the quadratic between rows is closer.
  static constexpr unsigned kShortRowBits = 6;
  static constexpr unsigned kShortRows = 1u << kShortRowBits;

 private:
  // The table holds its rows, each with its slope and curvature towards
  // the next two phases; an output between phases 2r and 2r + 2 takes the
  // quadratic through the three.
  // The position runs in 64-bit fixed point, so that stepping on is an
  // integer add whose carry is the frame advance (no rounding drift, and no
  // long floating-point dependency chain from one output to the next).
  // After the doubler, positions count its output frames.
  unsigned step_int_ = 0;      // whole frames per output frame
  uint64_t step_frac_ = 0;     // and the fraction, in units of 2^-64
  uint64_t frac_ = 0;          // next output lies frac_ * 2^-64 frames past the window's centre
  // With an exact ratio of rates, the fraction's step has a remainder
  // step_rem_ / den_ (in units of 2^-64), gathered in rem_ (den_ is 1 otherwise).
  uint64_t step_rem_ = 0, rem_ = 0, den_ = 1;

  // The doubler, when used. Output n lies at input time reach_ - 1 + n /
  // ratio and is made once 2 * reach_ + floor(n / ratio) input frames have
  // been taken, as by a single stage whose filter spans 2 * reach_ frames:
  // its time is doubler output 2 * (reach_ - half) + 2n / ratio (half being
  // the doubler's taps / 2), the centre of a short window that starts a
  // frame after the one fed first.
  Doubler pre_;
  unsigned reach_ = 0;
  unsigned long long fed_ = 0;   // input frames taken since the start
  unsigned long long made_ = 0;  // doubler outputs in the history since the start

  // Checks the channels and the filter length, then builds the single
  // stage's table, or the doubler and the short table where the doubler
  // pays (pre_.taps() tells which); 0, kRefused or kMemoryShort.
  int make(double ratio, unsigned nchan, unsigned hlen);
  int make_table(const FilterSpec& spec, unsigned nchan);
  int make_short_table(const FilterSpec& spec, unsigned nchan);
  // Lists the next outputs in jobs_ (counting them per row to be sorted
  // when Sorted: the single stage), as Converter::run() wants.
  template <bool Sorted>
  unsigned plan(unsigned limit);
  // Every frame past the window that the remaining outputs need.
  unsigned long long want() const;
};

}  // namespace vorel
