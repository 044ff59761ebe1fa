// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the real pd cannot show: an instance created while the sample rate
// is 0, a DSP start at rate 0, and the assist texts. Driven through a
// stand-in for the host's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakepd.h"

extern "C" void harmtrain_tilde_setup(void);

namespace {

using fakepd::Vectors;

struct Instance {
  void* x;
  Vectors v{3, std::vector<t_sample>(64)};   // frequency, width, output
  explicit Instance(float creation_rate) {
    fakepd::samplerate = creation_rate;
    x = fakepd::create_from_list("harmtrain~");
  }
  ~Instance() { pd_free(static_cast<t_pd*>(x)); }
  // Output of `blocks` blocks at 1000 Hz, width 0.3, after a DSP start at `rate`.
  std::vector<t_sample> play(float rate, int blocks) {
    return fakepd::play(x, rate, v, blocks, [](Vectors& v) {
      for (int i = 0; i < 64; i++) v[0][i] = 1000, v[1][i] = 0.3f;
    });
  }
};

class HarmTrainHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harmtrain_tilde_setup(); }
  void SetUp() override { fakepd::console.clear(); }
};

TEST_F(HarmTrainHost, ZeroRateAtCreationWorksAt44100UntilDspSaysOtherwise) {
  for (float rate : {44100.0f, 48000.0f}) {
    Instance reference(rate);
    fakepd::console.clear();
    Instance zero(0);
    EXPECT_EQ(fakepd::console, std::vector<std::string>{"error: zero sampling rate, setting to 44100"});
    EXPECT_EQ(zero.play(rate, 3), reference.play(rate, 3)) << rate;
  }
}

TEST_F(HarmTrainHost, ZeroRateAtDspStartSchedulesNothingAndSilencesTheOutlet) {
  Instance h(44100);
  fakepd::console.clear();
  h.v[2].assign(64, 0.5f);
  fakepd::start_dsp(h.x, 0, h.v);
  EXPECT_EQ(fakepd::console, std::vector<std::string>{"error: zero sampling rate"});
  EXPECT_TRUE(fakepd::installed.empty());
  EXPECT_EQ(h.v[2], std::vector<t_sample>(64, 0));
}

TEST_F(HarmTrainHost, AssistTexts) {
  Instance h(44100);
  const struct {
    long kind, index;
    const char* text;
  } cases[] = {{1, 0, "(signal/float) Frequency"}, {1, 1, "(signal/float) Pulse Width"},
               {2, 0, "(signal) Output"}, {1, 2, ""}, {2, 1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(fakepd::assist(h.x, "harmtrain~", c.kind, c.index), c.text) << c.kind << " " << c.index;
  }
}

}  // namespace
