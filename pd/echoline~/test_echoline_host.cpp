// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the real pd cannot show: the "assist" texts (no patch message reaches
// them) and creation while the host's sample rate is still 0. Run against
// the stand-in host of pd/testing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakepd.h"

extern "C" void echoline_tilde_setup(void);

namespace {

using fakepd::as;

void* create(int argc, t_atom* argv) {
  echoline_tilde_setup();
  return fakepd::create_from_list("echoline~", argc, argv);
}

TEST(EcholineHost, AssistDescribesEachInletAndTheOutlet) {
  fakepd::samplerate = 44100;
  void* x = create(0, nullptr);
  ASSERT_NE(x, nullptr);
  const struct {
    long kind, index;
    std::string text;
  } cases[] = {{1, 0, "(signal) Input"}, {1, 1, "(signal/float) Delay Time"},
               {1, 2, "(signal/float) Feedback"}, {2, 0, "(signal) Output "},
               {1, 3, "untouched"}, {2, 1, "untouched"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fakepd::assist(x, "echoline~", c.kind, c.index, "untouched"), c.text) << c.kind << " " << c.index;
  }
  pd_free(static_cast<t_pd*>(x));
}

// Samples until an impulse comes back with the delay held at its maximum.
int held_delay(void* x, float sr) {
  std::vector<std::vector<t_sample>> v(4, std::vector<t_sample>(64));
  fakepd::start_dsp(x, sr, v);
  auto clear = as<void (*)(void*)>(fakepd::find_class("echoline~").method("clear"));
  clear(x);
  for (int block = 0; block < 100; block++) {
    for (int i = 0; i < 64; i++) {
      v[0][i] = (block == 0 && i == 0) ? 1 : 0;
      v[1][i] = 1e9;
      v[2][i] = 0;
    }
    fakepd::installed.at(0).run();
    for (int i = 0; i < 64; i++)
      if (v[3][i] == 1) return block * 64 + i;
  }
  return -1;
}

TEST(EcholineHost, ZeroRateAtCreationWorksAt44100UntilDspSaysOtherwise) {
  fakepd::samplerate = 0;
  fakepd::console.clear();
  void* x = create(0, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(fakepd::console.back(), "error: zero sampling rate - set to 44100");
  EXPECT_EQ(held_delay(x, 44100), 2204);
  EXPECT_EQ(held_delay(x, 48000), 2399);
  pd_free(static_cast<t_pd*>(x));
}

}  // namespace
