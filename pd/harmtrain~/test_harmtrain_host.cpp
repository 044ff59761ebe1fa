// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the real pd cannot show: an instance created while the sample rate
// is 0, a DSP start at rate 0, the assist texts, and every sample of 256
// harmonics over frequencies from 0.1 Hz to 1e30 against the definition.
// Driven through a stand-in for the host's calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The oscillator as defined, sample by sample and harmonic by harmonic. The
// wrap loops run as written while they take few steps; beyond, the exact
// remainder stands for them (the loops end on the same value wherever they
// end at all), and a non-finite phase becomes 0.
std::vector<float> definition(float rate, int harmonics, float freq, float width, int samples) {
  const int size = 16384;
  std::vector<float> table(size), phases(256, 0), out;
  for (int k = 0; k < size; k++)
    table[k] = static_cast<float>(std::sin(static_cast<double>(static_cast<float>(k) * (1.0f / size)) *
                                           6.2831853072));
  const float inc = freq * (size / rate);
  const float wa = width * 8192.0f;
  for (int i = 0; i < samples; i++) {
    float sum = 0;
    for (int h = 1; h <= harmonics; h++) {
      int a = static_cast<int>(static_cast<float>(h) * wa);
      if (a >= size) a &= size - 1;
      float p = phases[h - 1] + static_cast<float>(h) * inc;
      if (!std::isfinite(p)) {
        p = 0;
      } else if (std::fabs(p) < 1048576.0f) {
        while (p < 0) p += size;
        while (p >= size) p -= size;
      } else {
        p = std::fmod(p, static_cast<float>(size));
        if (p < 0) p += size;
        if (p >= size) p -= size;
      }
      phases[h - 1] = p;
      sum += table[a] * table[static_cast<int>(p)];
    }
    out.push_back(sum * (1.0f / harmonics));
  }
  return out;
}

TEST_F(HarmTrainHost, EveryFrequencyFollowsTheDefinitionToTheBit) {
  const float freqs[] = {0.1f,  50,   441,   5000,   22050,   44100, 1e5f,  3.3e6f, 1e9f,
                         1e12f, 1e30f, -50,  -5000, -1e9f, 3e38f};
  for (float f : freqs) {
    fakepd::samplerate = 44100;
    t_atom args[2];
    SETFLOAT(&args[0], 0);
    SETFLOAT(&args[1], 256);
    void* x = fakepd::create_from_list("harmtrain~", 2, args);
    Vectors v{3, std::vector<t_sample>(64)};
    const std::vector<t_sample> got = fakepd::play(x, 44100, v, 4, [f](Vectors& v) {
      for (int i = 0; i < 64; i++) v[0][i] = f, v[1][i] = 0.3f;
    });
    pd_free(static_cast<t_pd*>(x));
    const std::vector<float> want = definition(44100, 256, f, 0.3f, 256);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(0, memcmp(got.data(), want.data(), sizeof(float) * want.size())) << f << " Hz";
  }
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
