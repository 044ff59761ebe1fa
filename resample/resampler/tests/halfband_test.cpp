// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The half-band decimator on its own, with every kernel: its taps found
// from impulses, its outputs against sums formed in double precision, and
// the same bits however its input and output are cut.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "drive.h"
#include "every_kernel.h"
#include "halfband.h"

namespace {

class Decimator : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(Decimator);

// The decimator cut into pieces: `co` outputs at most at a time.
std::vector<std::vector<float>> run(vorel::Halfband& d, unsigned nchan, const std::vector<float>& in,
                                    unsigned ci, unsigned co) {
  return rstest::run_stage(d, nchan, in, ci, co, 1, [&](unsigned n, float* y, size_t stride) {
    d.make(n, [&](unsigned c) { return y + c * stride; });
  });
}

TEST_P(Decimator, MatchesExactSumsHoweverCut) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (unsigned k : {11u, 46u}) {
    for (unsigned nchan : {1u, 2u, 3u}) {
      vorel::Halfband d;
      ASSERT_TRUE(d.init(nchan, k));
      // An odd frame alone gives each pair's coefficient, an even one 1/2,
      // the output centred on input frame 2m + 2k.
      const unsigned nin = 20000;
      std::vector<float> in(size_t(nin) * nchan, 0.0f);
      const unsigned p = 4001;  // odd: odd frame (p - 1) / 2
      in[size_t(p) * nchan] = 1.0f;
      in[size_t(p + 999) * nchan + nchan - 1] = 1.0f;  // even
      auto out = run(d, nchan, in, nin, 100000);
      const long q = (p - 1) / 2;
      std::vector<double> g(k);
      for (unsigned j = 0; j < k; ++j) {
        g[j] = out[0][size_t(q - k - j)];
        EXPECT_EQ(out[0][size_t(q - k + 1 + j)], out[0][size_t(q - k - j)]) << "pair " << j << ", k " << k;
        EXPECT_NE(g[j], 0.0) << "pair " << j << ", k " << k;
      }
      EXPECT_EQ(out[nchan - 1][size_t((p + 999) / 2 - k)], 0.5f);
      double sum = 0;
      for (double c : g) sum += 2 * c;
      EXPECT_NEAR(sum, 0.5, 1e-6) << "k " << k;

      for (float& s : in) s = u(rng);
      d.clear();
      const auto whole = run(d, nchan, in, nin, 100000);
      for (unsigned c = 0; c < nchan; ++c) {
        ASSERT_EQ(whole[c].size(), size_t(nin / 2 - 2 * k + 1)) << "k " << k;
        for (size_t m = 0; m < whole[c].size(); m += 13) {
          auto odd = [&](size_t i) { return double(in[(2 * i + 1) * nchan + c]); };
          double exact = 0.5 * in[2 * (m + k) * nchan + c], mag = std::fabs(exact);
          for (unsigned j = 0; j < k; ++j) {
            const double t = g[j] * (odd(m + k + j) + odd(m + k - 1 - j));
            exact += t;
            mag += std::fabs(g[j]) * (std::fabs(odd(m + k + j)) + std::fabs(odd(m + k - 1 - j)));
          }
          EXPECT_NEAR(whole[c][m], exact, mag * 2e-7) << "k " << k << ", channel " << c << ", output " << m;
        }
      }
      const std::pair<unsigned, unsigned> cuts[] = {{1, 1}, {7, 3}, {33, 5000}, {5000, 17}, {999, 129}};
      for (auto [ci, co] : cuts) {
        d.clear();
        rstest::expect_same_bits(run(d, nchan, in, ci, co), whole,
                                 "k " + std::to_string(k) + ", cut " + std::to_string(ci) + "/" + std::to_string(co));
      }
    }
  }
}

}  // namespace
