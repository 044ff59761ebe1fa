// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Fixed-ratio sample-rate converter: polyphase windowed-sinc filter over the
// reduced ratio of two integer rates.
#pragma once

#include "converter.h"

class Resampler : public vorel::Converter {
 public:
  Resampler();
  ~Resampler();

  // Prepares a conversion from fs_inp to fs_out frames per second for nchan
  // interleaved channels, with hlen filter taps on each side (96 is a good
  // choice). Returns 0 when the ratio is accepted, nonzero otherwise (then the
  // object is left cleared). A previous set-up is released first.
  int setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan, unsigned int hlen);
  // Releases everything; process() fails until the next setup().
  void clear();
  // Starts a new stream with the same set-up.
  int reset();

  // Consumes frames from data_in while frames_in > 0 (silence when data_in
  // is null) and writes frames to data_out while frames_out > 0 (nothing is
  // stored when data_out is null), advancing counts and non-null pointers.
  // Returns when frames_out is 0, or when more input is needed and frames_in
  // is 0 (outputs that need no more input are still made). Returns 0, or
  // nonzero when not set up.
  //
  // Fed inpsize()/2 - 1 frames of silence, then N frames, then inpsize()/2
  // frames of silence, it makes ceil(N * fs_out / fs_inp) frames, time
  // aligned: output frame n is the input at time n * fs_inp / fs_out.
  int process();

  // Largest number of filter phases (the reduced output rate) accepted:
  // enough for every pair of the usual rates (11025 -> 192000 needs 2560).
  static constexpr unsigned kMaxPhases = 2560;

 private:
  unsigned nphase_ = 0;  // L: output rate / gcd, one coefficient row each
  unsigned step_ = 0;    // M: input rate / gcd
  unsigned step_int_ = 0;   // M / L: whole frames the window moves per output
  unsigned step_rem_ = 0;   // M % L: and the phases it moves on besides
  unsigned phase_ = 0;   // next output lies phase_ / L frames past the window's centre
};
