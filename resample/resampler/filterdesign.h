// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Windowed-sinc filter design shared by Resampler and VResampler.
#pragma once

#include <cstddef>
#include <vector>

namespace vorel {

// Stopband attenuation every filter is designed for, in dB. Well below the
// single-precision noise floor of the arithmetic would buy nothing.
constexpr double kDesignAttenuation = 140.0;
// The Kaiser window's parameter for it.
constexpr double kKaiserBeta = 0.1102 * (kDesignAttenuation - 8.7);
// Modified Bessel function I0, for the Kaiser window.
double bessel_i0(double x);

struct FilterSpec {
  unsigned half;   // half length in input frames; the filter spans 2 * half
  double cutoff;   // -6 dB point relative to the input Nyquist frequency
  double width;    // transition band around it, passband to stopband edge, likewise
  double beta;     // Kaiser window parameter
};

// Filter for a conversion whose output/input ratio is `ratio`, with `hlen`
// taps on each side at full bandwidth. Below ratio 1 the cutoff falls to the
// output Nyquist frequency and the filter grows by 1/ratio so that the
// transition band keeps its width relative to the output rate.
FilterSpec filter_spec(unsigned hlen, double ratio);

// Largest coefficient table (in floats) a set-up may allocate: 64 MB, far
// beyond any usual conversion but a bound on extreme ratio and length pairs.
constexpr size_t kMaxTableFloats = size_t(1) << 24;

// Fills `nrows` coefficient rows of 2 * spec.half taps, `stride` floats
// apart. Row r is the filter delayed by r / nphase input frames: tap j
// weighs the window frame j (oldest first) for an output at fraction
// r / nphase past frame half - 1. Each row is designed in double precision,
// normalised to unity gain at DC, then rounded to float.
void design_rows(const FilterSpec& spec, unsigned nphase, unsigned nrows,
                 float* table, unsigned stride);
// Row r of the same, left in double precision (2 * spec.half taps).
void design_row(const FilterSpec& spec, unsigned nphase, unsigned r, double* row);

// Minimax (equiripple) linear-phase lowpass of odd length 2m + 1 by the
// Remez exchange: b[0 .. m] with H(w) = b[0] + 2 sum over k of b[k] cos(kw),
// w in radians per sample, within pass_error of 1 over [0, wp] and of 0
// over [ws, pi], pass_error / stop_error being 1 / pass_weight. Sets
// stop_error; false when the exchange did not settle or memory is short.
bool minimax_lowpass(unsigned m, double wp, double ws, double pass_weight, double* b,
                     double* stop_error);

// The two polyphase rows (phase 0 and 1/2) of a filter at twice the input
// rate with spec's band edges, for a stage that doubles the rate: a minimax
// design where one reaches kDoublerAttenuation with fewer taps than
// spec.half a side (it needs about 0.76 of a Kaiser window's for a deeper
// stopband, its passband's ripple 5e-5), else spec's Kaiser-windowed rows.
// Sets *half (taps a side, at most spec.half) and fills c0 and c1 with
// 2 * *half taps each, as design_row(spec, 2, r) lays them out, summing to
// 2 together (the Kaiser rows to 1 each). False when memory is short.
bool doubler_rows(const FilterSpec& spec, unsigned* half, double* c0, double* c1);
// Stopband attenuation a minimax doubler filter must reach, in dB.
constexpr double kDoublerAttenuation = 144.0;

// A fixed-ratio table's filter with spec's band edges in fewer taps than
// the window's: the doubler's minimax design at twice the rate made
// continuous by a Kaiser-windowed sinc of 12 taps a side at that rate,
// which passes the design's band flat and stops its images. Sets *half
// (taps a side: the design's and one more, past which the interpolator's
// tails are negligible) and proto (one side of the design: proto[k] at k /
// 2 frames either side of the centre). False where that would not be a
// tenth shorter than the window, or memory is short: then design_rows.
bool composed_filter(const FilterSpec& spec, unsigned* half, std::vector<double>* proto);
// As design_rows, rows of 2 * half taps of that filter, scaled alike to
// unity gain at DC.
void design_composed_rows(unsigned half, const std::vector<double>& proto, unsigned nphase,
                          unsigned nrows, float* table, unsigned stride);

}  // namespace vorel
