// Fixed-ratio sample-rate converter: polyphase windowed-sinc filter over the
// reduced ratio of two integer rates.
#pragma once

#include "history.h"

class Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Prepares a conversion from fs_inp to fs_out frames per second for nchan
  // interleaved channels, with hlen filter taps on each side (96 is a good
  // choice). Returns 0 when the ratio is accepted, nonzero otherwise (then the
  // object is left cleared). A previous set-up is released first.
  int setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan, unsigned int hlen);
  // Releases everything; process() fails until the next setup().
  void clear();
  // Starts a new stream with the same set-up.
  int reset();

  // Filter length in input frames: 2 * hlen when fs_out >= fs_inp, longer
  // when converting down (the filter keeps its sharpness at the lower rate).
  int inpsize() const;

  // Consumes frames from data_in while frames_in > 0 (silence when data_in
  // is null) and writes frames to data_out while frames_out > 0 (nothing is
  // stored when data_out is null), advancing counts and non-null pointers.
  // Returns when frames_out is 0, or when more input is needed and frames_in
  // is 0. Returns 0, or nonzero when not set up.
  int process();

  unsigned int frames_in = 0;
  float* data_in = nullptr;
  unsigned int frames_out = 0;
  float* data_out = nullptr;

  // Largest number of filter phases (the reduced output rate) accepted:
  // enough for every pair of the usual rates (11025 -> 192000 needs 2560).
  static constexpr unsigned kMaxPhases = 2560;

 private:
  vorel::History hist_;
  float* table_ = nullptr;   // nphase_ rows of ntaps_ coefficients
  unsigned stride_ = 0;      // floats between rows
  unsigned ntaps_ = 0;
  unsigned nchan_ = 0;
  unsigned nphase_ = 0;      // L: output rate / gcd
  unsigned step_ = 0;        // M: input rate / gcd
  unsigned phase_ = 0;       // next output lies phase_/L frames past the window's centre
  unsigned nread_ = 0;       // input frames still needed before the next output
};
