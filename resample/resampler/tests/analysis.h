// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Test-signal analysis for the resampler tests: sine fitting, THD+N.
#pragma once

#include <cstddef>
#include <vector>

namespace rstest {

struct SineFit {
  double freq;       // cycles per sample
  double amplitude;
  double residual;   // RMS of what is left after removing the sine and DC
};

// Least-squares fit of a sine plus DC to x[begin, end). With refine_freq the
// frequency is refined from `freq` (cycles per sample) as well.
SineFit fit_sine(const std::vector<float>& x, size_t begin, size_t end, double freq,
                 bool refine_freq);

// Channel c of interleaved frames.
std::vector<float> channel(const std::vector<float>& frames, unsigned nchan, unsigned c);

// Sine of amplitude amp at `freq` cycles per sample, nchan interleaved
// channels (channel c gets a phase offset of c radians).
std::vector<float> sine(size_t frames, unsigned nchan, double freq, double amp);

double db(double ratio);

}  // namespace rstest
