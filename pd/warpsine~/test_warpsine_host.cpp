// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the real pd cannot show: an instance created while the sample rate
// is 0, a DSP start at rate 0, and the assist texts. Driven through a
// stand-in for the host's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakepd.h"

extern "C" void warpsine_tilde_setup(void);

namespace {

using fakepd::Vectors;

struct Instance {
  void* x;
  Vectors v{3, std::vector<t_sample>(64)};   // frequency, slope, output
  explicit Instance(float creation_rate) {
    fakepd::samplerate = creation_rate;
    x = fakepd::create_from_list("warpsine~");
  }
  ~Instance() { pd_free(static_cast<t_pd*>(x)); }
  // Output of `blocks` blocks at 1000 Hz, slope 2, after a DSP start at `rate`.
  std::vector<t_sample> play(float rate, int blocks) {
    return fakepd::play(x, rate, v, blocks, [](Vectors& v) {
      for (int i = 0; i < 64; i++) v[0][i] = 1000, v[1][i] = 2;
    });
  }
};

class WarpSineHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { warpsine_tilde_setup(); }
  void SetUp() override { fakepd::console.clear(); }
};

TEST_F(WarpSineHost, ZeroRateAtCreationWorksAt44100Silently) {
  for (float rate : {44100.0f, 96000.0f}) {
    Instance reference(rate);
    fakepd::console.clear();
    Instance zero(0);
    EXPECT_TRUE(fakepd::console.empty());
    EXPECT_EQ(zero.play(rate, 3), reference.play(rate, 3)) << rate;
  }
}

TEST_F(WarpSineHost, ZeroRateAtDspStartSchedulesNothingAndKeepsThePhase) {
  Instance a(44100), b(44100);
  std::vector<t_sample> first = a.play(44100, 2);
  fakepd::console.clear();
  a.v[2].assign(64, 0.5f);
  fakepd::start_dsp(a.x, 0, a.v);
  EXPECT_EQ(fakepd::console, std::vector<std::string>{"error: zero sampling rate"});
  EXPECT_TRUE(fakepd::installed.empty());
  EXPECT_EQ(a.v[2], std::vector<t_sample>(64, 0));
  // Back at 44100 it goes on from where it stood, like an instance never stopped.
  std::vector<t_sample> again = a.play(44100, 2);
  first.insert(first.end(), again.begin(), again.end());
  EXPECT_EQ(first, b.play(44100, 4));
}

TEST_F(WarpSineHost, AssistTextsEndInABlank) {
  Instance w(44100);
  const struct {
    long kind, index;
    const char* text;
  } cases[] = {{1, 0, "(signal/float) Frequency "}, {1, 1, "(signal/float) Slope Factor "},
               {2, 0, "(signal) Output "}, {1, 2, ""}, {2, 1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(fakepd::assist(w.x, "warpsine~", c.kind, c.index), c.text) << c.kind << " " << c.index;
  }
}

}  // namespace
