// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Inside Resampler: the polyphase filter over the reduced ratio of two
// integer rates, after a half-band decimator by two when the output rate is
// well below half the input rate. Not installed; Resampler holds one behind
// a pointer.
#pragma once

#include "converter.h"
#include "halfband.h"

namespace vorel {

class FixedRatio : public Converter {
 public:
  // As Resampler::setup(); 0, kRefused or kMemoryShort.
  int setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen);
  int reset();
  int process();
  // As Resampler::inpsize(): with the decimator, the span of both stages.
  int inpsize() const { return pre_.pairs() ? int(2 * reach_) : Converter::inpsize(); }

  static constexpr unsigned kMaxPhases = 2560;

 private:
  template <bool Decimate>
  unsigned plan(unsigned limit);

  unsigned nphase_ = 0;    // L: output rate / gcd, one coefficient row each
  unsigned step_ = 0;      // M: input rate / gcd
  unsigned step_int_ = 0;  // M / L: whole frames the window moves per output
  unsigned step_rem_ = 0;  // M % L: and the phases it moves on besides
  unsigned phase_ = 0;     // next output lies phase_ / L frames past the window's centre

  // With the decimator, the history holds its output at half the rate and
  // the figures above are those of the second stage. Output n at input time
  // t = n * M / L is made once 2 * reach_ + floor(t) input frames have been
  // taken, as a single stage as long as both would make it: the output
  // count then follows from the input count alone, as without.
  Halfband pre_;
  unsigned reach_ = 0;          // input frames each output's window reaches past its time
  unsigned full_l_ = 0, full_m_ = 0;  // the whole conversion's L and M
  unsigned long long fed_ = 0;  // input frames taken since the start
  unsigned long long tf_ = 0;   // floor(t) of the next output
  unsigned tph_ = 0;            // and t's fraction, in units of 1 / full_l_
};

}  // namespace vorel
