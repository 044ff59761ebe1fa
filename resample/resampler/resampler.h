// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Fixed-ratio sample-rate converter: polyphase windowed-sinc filter over the
// reduced ratio of two integer rates.
#pragma once

namespace vorel {
class FixedRatio;
}

// The only symbols the shared library exports.
#ifndef VOREL_API
#define VOREL_API __attribute__((visibility("default")))
#endif

class VOREL_API Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Prepares a conversion from fs_inp to fs_out frames per second for nchan
  // interleaved channels, with hlen filter taps on each side (96 is a good
  // choice). Returns 0 when the ratio is accepted, nonzero otherwise (then
  // the object is left cleared): kMemoryShort when memory could not be had,
  // any other value when the parameters are refused. A previous set-up is
  // released first.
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
  // nonzero when not set up. Allocates nothing.
  //
  // Fed inpsize()/2 - 1 frames of silence, then N frames, then inpsize()/2
  // frames of silence, it makes ceil(N * fs_out / fs_inp) frames, time
  // aligned: output frame n is the input at time n * fs_inp / fs_out.
  int process();

  // Filter length in input frames: 2 * hlen when the output rate is not
  // below the input rate, longer below (the filter keeps its sharpness
  // relative to the lower rate; at 0.475 of the input rate or less, the
  // span of a half-band decimator by two and the filter after it); 0 when
  // not set up.
  int inpsize() const;

  // Largest number of filter phases (the reduced output rate) accepted:
  // enough for every pair of the usual rates (11025 -> 192000 needs 2560).
  // VResampler takes the other pairs at their exact ratio.
  static constexpr unsigned kMaxPhases = 2560;
  // What setup() returns when memory is short.
  static constexpr int kMemoryShort = 2;

  // Work handed over by the caller; process() advances all four.
  unsigned int frames_in = 0;
  float* data_in = nullptr;
  unsigned int frames_out = 0;
  float* data_out = nullptr;

 private:
  vorel::FixedRatio* impl_ = nullptr;  // the filter, its table and the input history
};
