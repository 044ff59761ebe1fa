// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Conversion quality at relaxed versions of the design targets: passband
// flatness, stopband rejection, THD+N, and the frequency of pitch-shifted
// tones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis.h"
#include "drive.h"
#include "every_kernel.h"
#include "resampler.h"
#include "vresampler.h"

using rstest::db;
using rstest::drive;
using rstest::fit_sine;

namespace {

const double kAmp = std::pow(10.0, -1.0 / 20.0);  // -1 dBFS

// Converts a sine of `hz` and fits a sine at the same frequency in the
// output, away from the ends. Returns {gain in dB, residual relative to the
// input amplitude in dB}.
std::pair<double, double> convert_tone(unsigned fs_in, unsigned fs_out, double hz,
                                       size_t frames = 16384) {
  Resampler r;
  EXPECT_EQ(r.setup(fs_in, fs_out, 1, 96), 0);
  const std::vector<float> in = rstest::sine(frames, 1, hz / fs_in, kAmp);
  const std::vector<float> out = drive(r, 1, in);
  const size_t edge = 1000;
  const auto fit = fit_sine(out, edge, out.size() - edge, hz / fs_out, false);
  return {db(fit.amplitude / kAmp), db(fit.residual * std::sqrt(2.0) / kAmp)};
}

class Quality : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(Quality);

TEST_P(Quality, PassbandIsFlat) {
  struct Case { unsigned in, out; double hz, lo, hi; };
  const Case cases[] = {
      {44100, 48000, 1000, -0.02, 0.02},  {44100, 48000, 10000, -0.02, 0.02},
      {44100, 48000, 18000, -0.02, 0.02}, {44100, 48000, 20000, -0.2, 0.02},
      {48000, 44100, 18000, -0.02, 0.02}, {48000, 44100, 20000, -0.2, 0.02},
      {44100, 96000, 18000, -0.02, 0.02}, {96000, 44100, 18000, -0.02, 0.02},
      {96000, 44100, 20000, -0.2, 0.02},  {192000, 44100, 20000, -0.2, 0.02},
  };
  for (const Case& c : cases) {
    const double gain = convert_tone(c.in, c.out, c.hz).first;
    EXPECT_GE(gain, c.lo) << c.in << " -> " << c.out << " at " << c.hz << " Hz";
    EXPECT_LE(gain, c.hi) << c.in << " -> " << c.out << " at " << c.hz << " Hz";
  }
}

// Images (converting up) and aliases (converting down) of a tone land in the
// output band as separate components, which the residual of the fit shows.
TEST_P(Quality, ImagesAndAliasesAreRejected) {
  struct Case { unsigned in, out; double hz; };
  const Case passed[] = {{44100, 48000, 15000}, {44100, 96000, 15000}, {22050, 48000, 9000},
                         {48000, 44100, 15000}, {96000, 44100, 15000}};
  for (const Case& c : passed) {
    const double residual = convert_tone(c.in, c.out, c.hz).second;
    EXPECT_LT(residual, -115.0) << c.in << " -> " << c.out << " at " << c.hz << " Hz";
  }
  // Tones above the output Nyquist frequency must all but vanish.
  struct Stopped { unsigned in, out; double hz; unsigned hlen; double limit; };
  const Stopped stopped[] = {{48000, 44100, 22500, 96, -115.0}, {48000, 44100, 23900, 96, -115.0},
                             {96000, 44100, 30000, 96, -115.0}, {96000, 48000, 26000, 96, -115.0},
                             // through the decimator's transition band (folding onto the
                             // final stage's stopband, then onto its transition band) and
                             // just past it
                             {96000, 44100, 25000, 96, -115.0}, {96000, 44100, 26500, 96, -115.0},
                             {96000, 44100, 27000, 96, -115.0}, {192000, 44100, 70000, 96, -115.0},
                             // a shorter final filter attenuates less where those folded
                             // tones land, so the decimator must stop them itself
                             {96000, 45000, 26155, 48, -135.0}, {96000, 44100, 26520, 48, -135.0}};
  for (const Stopped& c : stopped) {
    Resampler r;
    ASSERT_EQ(r.setup(c.in, c.out, 1, c.hlen), 0);
    const std::vector<float> out = drive(r, 1, rstest::sine(16384, 1, c.hz / c.in, kAmp));
    double e2 = 0;
    for (size_t i = 1000; i < out.size() - 1000; ++i) e2 += double(out[i]) * out[i];
    const double rms = std::sqrt(e2 / double(out.size() - 2000));
    EXPECT_LT(db(rms * std::sqrt(2.0) / kAmp), c.limit)
        << c.in << " -> " << c.out << " at " << c.hz << " Hz, " << c.hlen << " taps a side";
  }
}

TEST_P(Quality, ThdPlusNoiseOfA1kHzSine) {
  for (auto [in, out] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u},
                         std::pair{96000u, 44100u}, std::pair{192000u, 44100u}}) {
    const double thdn = convert_tone(in, out, 1000.0, 32768).second;
    EXPECT_LT(thdn, -115.0) << in << " -> " << out;
    RecordProperty("thdn_" + std::to_string(in) + "_" + std::to_string(out), std::to_string(thdn));
  }
}

// Pitch shifts as centshift makes them: a 1 kHz sine, ratio 2^(-cents/1200).
// Mono and stereo take different paths through the phase interpolation.
TEST_P(Quality, CentShiftsHitTheFrequencyCleanly) {
  for (unsigned nchan : {1u, 2u}) {
    for (double cents : {100.0, -100.0, 1200.0, -1200.0, 37.5}) {
      const double ratio = std::pow(2.0, -cents * (1.0 / 1200.0));
      VResampler v;
      ASSERT_EQ(v.setup(ratio, nchan, 96), 0);
      const double fs = 44100;
      const std::vector<float> out = drive(v, nchan, rstest::sine(32768, nchan, 1000.0 / fs, kAmp));
      const double want = 1000.0 * std::pow(2.0, cents / 1200.0);
      for (unsigned c = 0; c < nchan; ++c) {
        const std::vector<float> y = rstest::channel(out, nchan, c);
        const auto fit = fit_sine(y, 1000, y.size() - 1000, want / fs * 1.0005, true);
        const std::string what = std::to_string(cents) + " cents, channel " +
                                 std::to_string(c) + " of " + std::to_string(nchan);
        EXPECT_NEAR(fit.freq * fs, want, want * 1e-4) << what;
        EXPECT_NEAR(db(fit.amplitude / kAmp), 0.0, 0.02) << what;
        EXPECT_LT(db(fit.residual * std::sqrt(2.0) / kAmp), -100.0) << what;
      }
    }
  }
}

// High tones exercise the interpolation between table phases the most.
TEST_P(Quality, VariableRatioKeepsHighTonesClean) {
  for (double ratio : {0.943874, 1.059463, 2.0}) {
    VResampler v;
    ASSERT_EQ(v.setup(ratio, 1, 96), 0);
    const double hz = 15000.0 * (ratio < 1 ? ratio : 1.0);
    const std::vector<float> out = drive(v, 1, rstest::sine(16384, 1, hz / 44100, kAmp));
    const auto fit = fit_sine(out, 1000, out.size() - 1000, hz / 44100 / ratio, false);
    EXPECT_NEAR(db(fit.amplitude / kAmp), 0.0, 0.02) << ratio;
    EXPECT_LT(db(fit.residual * std::sqrt(2.0) / kAmp), -100.0) << ratio;
  }
}

// Tones high in the band, shifted by a semitone either way: the quadratic
// between the table's phases must leave no spurious line (everything but
// the tone stays at the arithmetic's noise floor, here summed).
TEST_P(Quality, VariableRatioLeavesNoSpursNearNyquist) {
  for (double rel : {0.4375, 0.479}) {
    for (double cents : {100.0, -100.0}) {
      const double ratio = std::pow(2.0, -cents * (1.0 / 1200.0));
      VResampler v;
      ASSERT_EQ(v.setup(ratio, 1, 96), 0);
      const std::vector<float> out = drive(v, 1, rstest::sine(32768, 1, rel, kAmp));
      const auto fit = fit_sine(out, 1000, out.size() - 1000, rel / ratio, false);
      const double rest = db(fit.residual * std::sqrt(2.0) / kAmp);
      EXPECT_LT(rest, -137.0) << rel << " x rate, " << cents << " cents";
      RecordProperty("spurs_" + std::to_string(rel) + "_" + std::to_string(int(cents)),
                     std::to_string(rest));
    }
  }
}

// Rate pairs the fixed-ratio table refuses, converted by VResampler at their
// exact ratio: the same flat passband and clean band as the usual pairs.
TEST_P(Quality, AwkwardRatePairsAreAsClean) {
  struct Case { unsigned in, out; double hz; };
  const Case cases[] = {{44056, 48000, 15000}, {48000, 44056, 15000}, {44100, 47999, 19000},
                        {47999, 44100, 1000},  {11025, 96001, 4000},
                        {96001, 11025, 4000}};
  for (const Case& c : cases) {
    Resampler fixed;
    EXPECT_NE(fixed.setup(c.in, c.out, 1, 96), 0) << "no longer awkward: " << c.in << " -> " << c.out;
    VResampler v;
    ASSERT_EQ(v.setup(c.in, c.out, 1, 96), 0);
    const std::vector<float> out = drive(v, 1, rstest::sine(32768, 1, c.hz / c.in, kAmp));
    const size_t edge = out.size() / 8;
    const auto fit = fit_sine(out, edge, out.size() - edge, c.hz / c.out, false);
    EXPECT_NEAR(db(fit.amplitude / kAmp), 0.0, 0.02) << c.in << " -> " << c.out;
    EXPECT_LT(db(fit.residual * std::sqrt(2.0) / kAmp), -135.0) << c.in << " -> " << c.out;
  }
}

}  // namespace
