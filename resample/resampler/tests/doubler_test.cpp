// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The two stages of a variable-ratio conversion through the doubler: the
// doubler against sums formed in double precision however its work is cut,
// the short stage's kernel likewise, and what a non-finite input reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "doubler.h"
#include "drive.h"
#include "every_kernel.h"
#include "filterdesign.h"
#include "history.h"
#include "vresampler.h"

namespace {

class Doubled : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(Doubled);

// The doubler cut into pieces: `co` pairs at most at a time.
std::vector<std::vector<float>> run_doubler(vorel::Doubler& d, unsigned nchan, const std::vector<float>& in,
                                            unsigned ci, unsigned co) {
  return rstest::run_stage(d, nchan, in, ci, co, 2,
                           [&](unsigned n, float* y, size_t stride) { d.make(n, y, stride); });
}

// The doubler's outputs are the filter's two phases against the input, to
// single precision, and the same bits however input and output are cut
// (pieces that start anywhere in the kernels' groups, and runs moved back
// to the start of their buffer more than once).
TEST_P(Doubled, DoublerMatchesExactSumsHoweverCut) {
  if (!kernels().doubler) GTEST_SKIP() << kernels().name << " has no doubler";
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (double ratio : {1.0, 0.943874}) {
    for (unsigned nchan : {1u, 2u, 3u}) {
      const vorel::FilterSpec spec = vorel::filter_spec(96, ratio);
      std::vector<double> rows(4 * size_t(spec.half));
      unsigned half = 0;
      ASSERT_TRUE(vorel::doubler_rows(spec, &half, rows.data(), rows.data() + 2 * size_t(spec.half)));
      const unsigned taps = 2 * half;
      const std::vector<double> row0(rows.begin(), rows.begin() + taps);
      const std::vector<double> row1(rows.begin() + 2 * spec.half, rows.begin() + 2 * spec.half + taps);
      const unsigned nin = 9000;
      std::vector<float> in(size_t(nin) * nchan);
      for (float& s : in) s = u(rng);
      vorel::Doubler d;
      ASSERT_TRUE(d.init(nchan, spec));
      ASSERT_EQ(d.taps(), taps);
      const auto whole = run_doubler(d, nchan, in, nin, 100000);
      const unsigned pairs = nin - taps + 1;
      for (unsigned c = 0; c < nchan; ++c) {
        ASSERT_EQ(whole[c].size(), 2 * size_t(pairs));
        for (unsigned i = 0; i < pairs; i += 37) {
          for (unsigned p = 0; p < 2; ++p) {
            const std::vector<double>& row = p ? row1 : row0;
            double exact = 0, mag = 0;
            for (unsigned j = 0; j < taps; ++j) {
              const double t = row[j] * in[size_t(i + j) * nchan + c];
              exact += t;
              mag += std::fabs(t);
            }
            EXPECT_NEAR(whole[c][2 * i + p], exact, mag * 1e-6)
                << "ratio " << ratio << ", channel " << c << " of " << nchan << ", pair " << i;
          }
        }
      }
      const std::pair<unsigned, unsigned> cuts[] = {{1, 1}, {7, 3}, {13, 5000}, {5000, 9}, {333, 29}};
      for (auto [ci, co] : cuts) {
        d.clear();
        rstest::expect_same_bits(run_doubler(d, nchan, in, ci, co), whole,
                                 "ratio " + std::to_string(ratio) + ", cut " + std::to_string(ci) + "/" +
                                     std::to_string(co));
      }
    }
  }
}

// The short stage's kernel against sums formed in double precision: rows
// moved by their slope and curvature, every alignment of the window, several
// channel counts, job counts that leave partial blocks. What lies around
// the windows is NaN, and nothing may be written past the last job.
TEST_P(Doubled, ShortJobsMatchExactSumsAndReadOnlyTheWindow) {
  const vorel::Kernels& k = kernels();
  if (!k.short_jobs) GTEST_SKIP() << k.name << " has no short stage";
  constexpr unsigned T = vorel::kShortTaps, P = vorel::kShortPart, R = vorel::kShortRow;
  std::mt19937 rng(19);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const unsigned nrows = 5;
  float* table = vorel::alloc_floats(size_t(R) * nrows);
  for (unsigned r = 0; r < nrows; ++r)
    for (unsigned i = 0; i < R; ++i) table[r * R + i] = i % P >= T ? 0.0f : i < P ? u(rng) : 0.05f * u(rng);
  for (unsigned nchan : {1u, 2u, 3u, 5u}) {
    for (unsigned m : {1u, 7u, 8u, 9u, 16u, 17u, 40u}) {
      const size_t stride = (size_t(48 * m + 64) + 15) & ~size_t(15);
      float* hist = vorel::alloc_floats(stride * nchan);
      for (size_t i = 0; i < stride * nchan; ++i) hist[i] = NAN;
      std::vector<vorel::ShortJob> jobs;
      for (unsigned j = 0; j < m; ++j) {
        const unsigned off = 48 * j + j % 16 + 8;
        // a from 0 to nearly 2, by 2^-23 steps.
        jobs.push_back({off, (j % nrows) << 24 | ((j * 2654435761u) & 0xffffffu)});
        for (unsigned c = 0; c < nchan; ++c)
          for (unsigned i = 0; i < T; ++i) hist[c * stride + off + i] = u(rng);
      }
      std::vector<float> out(size_t(m + 2) * nchan, -9.0f);
      k.short_jobs(table, jobs.data(), m, hist, stride, nchan, out.data());
      for (unsigned j = 0; j < m; ++j) {
        const vorel::ShortJob& job = jobs[j];
        const float* c = table + (job.place >> 24) * R;
        const double a = (job.place & 0xffffff) * 0x1p-23, b = (a - 1.0) / 2;
        for (unsigned ch = 0; ch < nchan; ++ch) {
          double exact = 0, mag = 0;
          for (unsigned i = 0; i < T; ++i) {
            const double w = c[i] + a * (c[P + i] + b * c[2 * P + i]);
            const double t = w * hist[ch * stride + job.off + i];
            exact += t;
            mag += std::fabs(t);
          }
          EXPECT_NEAR(out[size_t(j) * nchan + ch], exact, mag * 2e-6)
              << k.name << " nchan=" << nchan << " m=" << m << " job " << j << " channel " << ch;
        }
      }
      for (size_t i = size_t(m) * nchan; i < out.size(); ++i) EXPECT_EQ(out[i], -9.0f) << "written past, " << i;
      vorel::free_floats(hist);
    }
  }
  vorel::free_floats(table);
}

// A non-finite input sample reaches the outputs whose windows hold it, at
// most a group of the doubler's lanes further, never the other channel.
TEST_P(Doubled, NonFiniteInputStaysNearItsTime) {
  for (double ratio : {0.943874, 1.059463}) {
    for (float bad : {NAN, INFINITY}) {
      std::mt19937 rng(23);
      std::uniform_real_distribution<float> u(-1.0f, 1.0f);
      std::vector<float> in(2 * 6000);
      for (float& x : in) x = u(rng);
      in[2 * 3000] = bad;
      VResampler v;
      ASSERT_EQ(v.setup(ratio, 2, 96), 0);
      const double reach = v.inpsize() / 2 + vorel::kDoublerFrames;
      const std::vector<float> out = rstest::drive(v, 2, in);
      const long first = long(std::floor((3000 - reach) * ratio)) - 1;
      const long last = long(std::ceil((3000 + reach) * ratio)) + 1;
      long seen = 0;
      for (size_t n = 0; n < out.size() / 2; ++n) {
        EXPECT_TRUE(std::isfinite(out[2 * n + 1])) << "channel 1, output " << n;
        if (!std::isfinite(out[2 * n])) {
          ++seen;
          EXPECT_GE(long(n), first) << "ratio " << ratio << ", output " << n;
          EXPECT_LE(long(n), last) << "ratio " << ratio << ", output " << n;
        }
      }
      EXPECT_GT(seen, 100) << "the sample's own outputs, ratio " << ratio;
    }
  }
}

}  // namespace
