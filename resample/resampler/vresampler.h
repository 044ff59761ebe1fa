// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Arbitrary-ratio sample-rate converter: a finely sampled polyphase
// windowed-sinc table with quadratic interpolation between its phases,
// where it pays behind a stage that doubles the rate with the steep filter.
#pragma once

namespace vorel {
class VariableRatio;
}

// The only symbols the shared library exports.
#ifndef VOREL_API
#define VOREL_API __attribute__((visibility("default")))
#endif

class VOREL_API VResampler {
 public:
  VResampler();
  ~VResampler();
  VResampler(const VResampler&) = delete;
  VResampler& operator=(const VResampler&) = delete;

  // ratio = output frames per input frame, full quality from 1/32 to 32
  // (below 1 the cutoff falls to the output Nyquist frequency). nchan
  // interleaved channels, hlen taps on each side (96 is a good choice).
  // Returns 0 when accepted, nonzero otherwise (then the object is left
  // cleared): kMemoryShort when memory could not be had, any other value
  // when the parameters are refused. A previous set-up is released first.
  int setup(double ratio, unsigned int nchan, unsigned int hlen);
  // The same at exactly fs_out / fs_inp (within 1/32 to 32), for any pair of
  // rates, with positions kept exact: fed like Resampler, it makes as many
  // frames, ceil(N * fs_out / fs_inp), also for rates whose reduced ratio
  // Resampler refuses.
  int setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan, unsigned int hlen);
  void clear();
  int reset();

  // Same rules as Resampler::process(), with ratio for fs_out / fs_inp.
  int process();

  // Filter length in input frames, as Resampler::inpsize().
  int inpsize() const;

  // What setup() returns when memory is short.
  static constexpr int kMemoryShort = 2;

  // Work handed over by the caller; process() advances all four.
  unsigned int frames_in = 0;
  float* data_in = nullptr;
  unsigned int frames_out = 0;
  float* data_out = nullptr;

 private:
  vorel::VariableRatio* impl_ = nullptr;  // the table, its position and the input history
};
