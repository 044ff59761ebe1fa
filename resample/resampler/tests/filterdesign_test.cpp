// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The minimax filter designs against their bands: the doubler's two rows
// and the fixed-ratio tables' composed filter, their responses computed in
// double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filterdesign.h"

namespace {

// The worst errors of a filter given as nphase rows of ntaps, row r's tap j
// (tap(r, j)) lying half - 1 - j + r / nphase frames from the centre:
// |H - 1| up to `pass` and |H| from `stop` on, over `points` frequencies
// from 0 to nphase times the input's Nyquist frequency. The filter is
// symmetric about its centre, so its response is real.
struct Worst {
  double pass = 0.0, stop = 0.0;
};
template <class Tap>
Worst worst_errors(unsigned nphase, unsigned half, Tap tap, double pass, double stop, unsigned points) {
  Worst w;
  for (unsigned i = 0; i <= points; ++i) {
    const double f = nphase * double(i) / points;
    if (f > pass && f < stop) continue;
    double h = 0.0;
    for (unsigned r = 0; r < nphase; ++r)
      for (unsigned j = 0; j < 2 * half; ++j)
        h += tap(r, j) * std::cos(M_PI * f * (double(half) - 1.0 - j + double(r) / nphase));
    h /= nphase;
    if (f <= pass) w.pass = std::fmax(w.pass, std::fabs(h - 1.0));
    else w.stop = std::fmax(w.stop, std::fabs(h));
  }
  return w;
}

// The doubler's filter: where the exchange designs it, fewer taps than the
// window's and a stopband as deep as asked for, the passband flat, each row
// symmetric about its centre (what the folded kernel relies on); beyond its
// reach, the window's rows themselves (the filter at twice the rate, its
// two rows the phases 0 and 1/2).
TEST(DoublerFilter, MinimaxRowsMeetTheBandsWithFewerTaps) {
  struct Case { unsigned hlen; double ratio; bool minimax; };
  const Case cases[] = {{32, 0.55, true},        {48, 1.0, true},          {96, 0.943874, true},
                        {96, 1.059463, true},    {96, 0.55, true},         {96, 4.0, true},
                        {96, 0.45, true},        {200, 0.943874, true},
                        {256, 1.0, false},       {1024, 1.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hlen " << c.hlen << " ratio " << c.ratio);
    const vorel::FilterSpec spec = vorel::filter_spec(c.hlen, c.ratio);
    std::vector<double> rows(4 * size_t(spec.half));
    unsigned half = 0;
    ASSERT_TRUE(vorel::doubler_rows(spec, &half, rows.data(), rows.data() + 2 * size_t(spec.half)));
    const double* c0 = rows.data();
    const double* c1 = c0 + 2 * size_t(spec.half);
    const unsigned taps = 2 * half;
    if (!c.minimax) {
      ASSERT_EQ(half, spec.half);
      std::vector<double> k0(taps), k1(taps);
      vorel::design_row(spec, 2, 0, k0.data());
      vorel::design_row(spec, 2, 1, k1.data());
      for (unsigned j = 0; j < taps; ++j) {
        EXPECT_EQ(c0[j], k0[j]);
        EXPECT_EQ(c1[j], k1[j]);
      }
      continue;
    }
    EXPECT_LE(half, spec.half * 0.8);
    EXPECT_EQ(c0[taps - 1], 0.0);
    for (unsigned j = 0; j + 1 < taps; ++j) EXPECT_EQ(c0[j], c0[taps - 2 - j]) << j;
    for (unsigned j = 0; j < taps; ++j) EXPECT_EQ(c1[j], c1[taps - 1 - j]) << j;
    const Worst w = worst_errors(
        2, half, [&](unsigned r, unsigned j) { return r ? c1[j] : c0[j]; }, spec.cutoff - spec.width / 2,
        spec.cutoff + spec.width / 2, 8000);
    EXPECT_LE(20.0 * std::log10(w.stop), -vorel::kDoublerAttenuation);
    EXPECT_LE(w.pass, 1.2e-4);  // 0.001 dB
  }
}

// A fixed-ratio table's composed filter: where it pays, fewer taps than
// the window's, flat an eighth of the way into the window's transition
// band, deep from its stopband edge on up to the table's rate (the
// interpolator's images included); short filters keep the window.
TEST(ComposedFilter, ShorterThanTheWindowFlatAndDeep) {
  struct Case { unsigned hlen; double ratio; bool composed; };
  const Case cases[] = {{96, 48000.0 / 44100, true}, {96, 44100.0 / 48000, true}, {96, 0.5, true},
                        {96, 2.0, true},             {32, 48000.0 / 44100, false}};
  const unsigned nphase = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hlen " << c.hlen << " ratio " << c.ratio);
    const vorel::FilterSpec spec = vorel::filter_spec(c.hlen, c.ratio);
    unsigned half = 0;
    std::vector<double> proto;
    ASSERT_EQ(vorel::composed_filter(spec, &half, &proto), c.composed);
    if (!c.composed) continue;
    EXPECT_LE(half, spec.half * 0.9);
    const unsigned ntaps = 2 * half;
    std::vector<float> table(size_t(nphase) * ntaps);
    vorel::design_composed_rows(half, proto, nphase, nphase, table.data(), ntaps);
    const Worst w = worst_errors(
        nphase, half, [&](unsigned r, unsigned j) { return double(table[size_t(r) * ntaps + j]); },
        spec.cutoff - 0.38 * spec.width, spec.cutoff + 0.5 * spec.width, 4000);
    EXPECT_LE(w.pass, 2e-4);  // 0.0017 dB
    EXPECT_LE(20.0 * std::log10(w.stop), -140.0);
  }
}

}  // namespace
