// Arbitrary-ratio sample-rate converter: a finely sampled polyphase
// windowed-sinc table with linear interpolation between neighbouring phases.
#pragma once

#include "history.h"

class VResampler {
 public:
  VResampler();
  ~VResampler();
  VResampler(const VResampler&) = delete;
  VResampler& operator=(const VResampler&) = delete;

  // ratio = output frames per input frame, full quality from 1/32 to 32
  // (below 1 the cutoff falls to the output Nyquist frequency). nchan
  // interleaved channels, hlen taps on each side (96 is a good choice).
  // Returns 0 when accepted, nonzero otherwise (then the object is left
  // cleared). A previous set-up is released first.
  int setup(double ratio, unsigned int nchan, unsigned int hlen);
  void clear();
  int reset();

  // Filter length in input frames: 2 * hlen for ratio >= 1, longer below.
  int inpsize() const;

  // Same rules as Resampler::process().
  int process();

  unsigned int frames_in = 0;
  float* data_in = nullptr;
  unsigned int frames_out = 0;
  float* data_out = nullptr;

  // Table rows per input frame.
  static constexpr unsigned kPhases = 512;

 private:
  vorel::History hist_;
  // kPhases entries of two rows each: the coefficients of phase r and their
  // difference to those of phase r + 1, so that a blend is one multiply-add.
  float* table_ = nullptr;
  unsigned stride_ = 0;      // floats per row; an entry is two rows
  unsigned ntaps_ = 0;
  unsigned nchan_ = 0;
  double step_ = 0.0;        // input frames per output frame
  double frac_ = 0.0;        // next output lies frac_ frames past the window's centre, [0, 1)
  unsigned nread_ = 0;
};
