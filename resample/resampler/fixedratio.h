// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Inside Resampler: the polyphase filter over the reduced ratio of two
// integer rates. Not installed; Resampler holds one behind a pointer.
#pragma once

#include "converter.h"

namespace vorel {

class FixedRatio : public Converter {
 public:
  // As Resampler::setup(); 0, kRefused or kMemoryShort.
  int setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen);
  int reset();
  int process();

  static constexpr unsigned kMaxPhases = 2560;

 private:
  unsigned nphase_ = 0;    // L: output rate / gcd, one coefficient row each
  unsigned step_ = 0;      // M: input rate / gcd
  unsigned step_int_ = 0;  // M / L: whole frames the window moves per output
  unsigned step_rem_ = 0;  // M % L: and the phases it moves on besides
  unsigned phase_ = 0;     // next output lies phase_ / L frames past the window's centre
};

}  // namespace vorel
