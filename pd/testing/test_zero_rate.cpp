// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The real pd always knows its sample rate when a patch loads, so an object
// created while it is 0 is checked against a stand-in host: it says so, works
// at 44100 and takes the rate a DSP start reports.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fakepd.h"

extern "C" void tapnote_tilde_setup(void);
extern "C" void lowrec_tilde_setup(void);
extern "C" void xfadeswitch_tilde_setup(void);
extern "C" void chainbeat_tilde_setup(void);

namespace {

using fakepd::as;
using fakepd::Vectors;

class ZeroRate : public ::testing::Test {
 protected:
  void SetUp() override {
    fakepd::samplerate = 0;
    fakepd::console.clear();
  }
};

TEST_F(ZeroRate, TapnoteTapersAt44100UntilDspSaysOtherwise) {
  tapnote_tilde_setup();
  std::vector<t_word> ones(20000);
  for (auto& w : ones) w.w_float = 1;
  fakepd::define_array("ones", ones);
  const auto& cls = fakepd::find_class("tapnote~");
  auto create = as<void* (*)(t_symbol*, t_floatarg, t_floatarg)>(cls.create);
  auto note = as<void (*)(void*, t_symbol*, int, t_atom*)>(cls.method("list"));
  void* x = create(gensym("ones"), 1, 10);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(fakepd::console.back(), "error: zero sampling rate - set to 44100");

  // Per rate: the 10 ms taper in samples shows in the second output sample.
  for (float sr : {44100.0f, 48000.0f}) {
    Vectors v{std::vector<t_sample>(64), std::vector<t_sample>(64)};
    fakepd::start_dsp(x, sr, v);
    ASSERT_EQ(fakepd::installed.size(), 1u);
    const float args[4] = {0, 50, 1, 1};
    t_atom a[4];
    for (int i = 0; i < 4; i++) SETFLOAT(&a[i], args[i]);
    note(x, gensym("list"), 4, a);
    fakepd::installed[0].run();
    EXPECT_FLOAT_EQ(v[1][1], 1.0f / (sr / 100)) << sr;
    for (int i = 0; i < 100; i++) fakepd::installed[0].run();  // let the note end
  }
  pd_free(static_cast<t_pd*>(x));
}

TEST_F(ZeroRate, LowrecStepsAt44100UntilDspSaysOtherwise) {
  lowrec_tilde_setup();
  const auto& cls = fakepd::find_class("lowrec~");
  auto create = as<void* (*)(t_symbol*, int, t_atom*)>(cls.create);
  auto record = as<void (*)(void*)>(cls.method("record"));
  void* x = create(gensym("lowrec~"), 0, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(fakepd::console.back(), "error: zero sampling rate - set to 44100");

  // The sync outlet after one recorded sample is (128 / rate) / 1280.
  for (float sr : {44100.0f, 96000.0f}) {
    Vectors v(3, std::vector<t_sample>(64));
    fakepd::start_dsp(x, sr, v);
    record(x);
    fakepd::installed.at(0).run();
    EXPECT_FLOAT_EQ(v[2][0], 128.0f / sr / 1280.0f) << sr;
  }
  pd_free(static_cast<t_pd*>(x));
}

TEST_F(ZeroRate, XfadeswitchFadesAt44100UntilDspSaysOtherwise) {
  xfadeswitch_tilde_setup();
  const auto& cls = fakepd::find_class("xfadeswitch~");
  auto create = as<void* (*)(t_symbol*, int, t_atom*)>(cls.create);
  auto channel = as<void (*)(void*, t_floatarg)>(cls.method("channel"));
  t_atom args[2];
  SETFLOAT(&args[0], 2);
  SETFLOAT(&args[1], 10);
  void* x = create(gensym("xfadeswitch~"), 2, args);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(fakepd::console.back(), "error: zero sampling rate - set to 44100");

  // Inputs 0 and 1 are the constants 0 and 1: the samples of a 10 ms fade
  // that are neither, counted at each rate, are its length in samples.
  int target = 0;
  for (float sr : {44100.0f, 48000.0f}) {
    Vectors v{std::vector<t_sample>(64, 0), std::vector<t_sample>(64, 1), std::vector<t_sample>(64)};
    fakepd::start_dsp(x, sr, v);
    fakepd::installed.at(0).run();   // the final step a DSP start at a new rate leaves
    target = 1 - target;
    channel(x, target);
    int between = 0;
    for (int b = 0; b < 20; b++) {
      fakepd::installed[0].run();
      for (float s : v[2]) between += std::fabs(s - static_cast<float>(target)) > 1e-7f;
    }
    EXPECT_EQ(between, static_cast<int>(sr / 100)) << sr;
  }
  pd_free(static_cast<t_pd*>(x));
}

TEST_F(ZeroRate, ChainbeatCountsAt44100UntilDspSaysOtherwise) {
  chainbeat_tilde_setup();
  const auto& cls = fakepd::find_class("chainbeat~");
  auto create = as<void* (*)(t_floatarg)>(cls.create);
  void* x = create(16);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(fakepd::console.back(), "error: zero sampling rate - set to 44100");

  // The ramp's first sample is 1 / (samples per step), one second per step.
  for (float sr : {44100.0f, 48000.0f}) {
    Vectors v(3, std::vector<t_sample>(64));
    fakepd::start_dsp(x, sr, v);
    fakepd::installed.at(0).run();
    EXPECT_EQ(v[2][0], 1.0f / sr) << sr;
  }
  pd_free(static_cast<t_pd*>(x));
}

}  // namespace
