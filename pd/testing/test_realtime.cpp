// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Every perform routine of the collection driven through the stand-in host,
// with audio, with hostile samples (NaN, infinities, huge and subnormal
// values) and through the messages that change what it does between blocks.
// Built with the real-time sanitizer (./build.sh rtcheck), a routine that
// allocates, locks, blocks or makes a system call ends the run with a
// report; built with the address and undefined-behaviour sanitizers, the
// same run checks memory and every float-to-integer conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fakepd.h"

extern "C" {
void tapnote_tilde_setup(void);
void lowrec_tilde_setup(void);
void echoline_tilde_setup(void);
void grainshift_tilde_setup(void);
void harmtrain_tilde_setup(void);
void curvemap_tilde_setup(void);
void warpsine_tilde_setup(void);
void offsetcut_tilde_setup(void);
void xfadeswitch_tilde_setup(void);
void channel_tilde_setup(void);
void chainbeat_tilde_setup(void);
void dicepulse_tilde_setup(void);
void trigvalue_tilde_setup(void);
void trigevent_tilde_setup(void);
void trigsample_tilde_setup(void);
}

namespace {

using fakepd::Vectors;

// A signal inlet's sine: offset + amplitude * sin.
struct Inlet {
  float offset, amplitude;
};

// A message, or (selector null) a number of blocks to run.
struct Step {
  const char* selector;
  std::vector<float> args;
  int blocks;
};

Step blocks(int n) { return {nullptr, {}, n}; }
Step msg(const char* selector, std::vector<float> args = {}) { return {selector, std::move(args), 0}; }

struct Case {
  const char* name;
  void (*setup)(void);
  std::vector<float> create_args;
  const char* symbol;
  std::vector<Inlet> inlets;  // the signal inlets, in order
  int outlets;                // signal outlets
  std::vector<Step> script;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kHostile[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 1e-40f, -0.0f, 3.4e38f};

// One block of every inlet: a sine, or every fifth block hostile values.
void fill(Vectors& v, const std::vector<Inlet>& inlets, long block) {
  for (size_t k = 0; k < inlets.size(); k++) {
    auto& vec = v[k];
    for (size_t i = 0; i < vec.size(); i++) {
      const long t = block * static_cast<long>(vec.size()) + static_cast<long>(i);
      vec[i] = block % 5 == 4 ? kHostile[(t + k) % 8]
                              : inlets[k].offset + inlets[k].amplitude * std::sin(0.01f * t * (k + 1));
    }
  }
}

// Runs the case's script at block size n and sample rate sr.
void run(const Case& c, int n, float sr) {
  SCOPED_TRACE(std::string(c.name) + " at block size " + std::to_string(n));
  c.setup();
  fakepd::samplerate = sr;
  void* x = fakepd::create(c.name, c.create_args, c.symbol);
  ASSERT_NE(x, nullptr);
  Vectors v(c.inlets.size() + c.outlets, std::vector<t_sample>(n));
  if (c.inlets.empty()) v.insert(v.begin(), std::vector<t_sample>(n));  // the unused main inlet
  fakepd::start_dsp(x, sr, v);
  ASSERT_FALSE(fakepd::installed.empty());
  long block = 0;
  int sounding = 0;  // blocks whose first outlet carried a non-zero sample
  for (const Step& s : c.script) {
    if (s.selector) {
      fakepd::send(x, s.selector, s.args);
      continue;
    }
    for (int b = 0; b < s.blocks; b++, block++) {
      fill(v, c.inlets, block);
      for (auto& routine : fakepd::installed) routine.run();
      fakepd::run_clocks();
      if (c.outlets > 0)
        for (t_sample y : v[v.size() - c.outlets]) sounding += y != 0;
    }
  }
  // The script reached the signal path, not only its silent branches.
  if (c.outlets > 0) {
    EXPECT_GT(sounding, 0);
  }
  pd_free(static_cast<t_pd*>(x));
}

std::vector<Case> cases() {
  static std::vector<t_word> table(44100);
  for (size_t i = 0; i < table.size(); i++) table[i].w_float = std::sin(0.05f * static_cast<float>(i));
  fakepd::define_array("rt_table", table);
  const Inlet audio{0, 0.8f};
  return {
      {"tapnote~", tapnote_tilde_setup, {1, 10}, "rt_table", {audio}, 1,
       {msg("list", {0, 200, 1, 0.8f}), blocks(30), msg("mute", {1}), blocks(3), msg("mute", {0}),
        blocks(200), msg("list", {900, 300, -1.5f, 1}), blocks(400), msg("taper", {50}),
        msg("list", {100, 50, 0.25f, 1}), blocks(100)}},
      {"tapnote~", tapnote_tilde_setup, {2, 10}, "rt_table", {audio}, 2,
       {msg("list", {0, 100, 2, 1}), blocks(200)}},
      {"lowrec~", lowrec_tilde_setup, {}, "", {audio}, 2,
       {msg("record"), blocks(60), msg("play"), blocks(60), msg("speed", {2.5f}), msg("loop"), blocks(60),
        msg("speed", {-1.5f}), blocks(60), msg("speed", {1e30f}), blocks(5), msg("speed", {1}),
        msg("dump"), blocks(60), msg("stop"), blocks(3)}},
      {"echoline~", echoline_tilde_setup, {}, "", {audio, {300, 290}, {0.5f, 0.6f}}, 1,
       {blocks(40), msg("filter", {1}), msg("coef", {0.5f}), msg("interpolate", {1}), blocks(40),
        msg("protect", {1}), blocks(20), msg("inf_hold", {1}), blocks(10), msg("inf_hold", {0}),
        msg("mute", {1}), blocks(3), msg("mute", {0}), msg("clear"), blocks(20)}},
      {"grainshift~", grainshift_tilde_setup, {50}, "", {audio, {1, 0.5f}}, 1,
       {blocks(80), msg("mute", {1}), blocks(3), msg("mute", {0}), blocks(20)}},
      {"harmtrain~", harmtrain_tilde_setup, {}, "", {{220, 110}, {0.5f, 0.5f}}, 1,
       {blocks(20), msg("harmonics", {7}), blocks(20), msg("harmonics", {64}), blocks(20), msg("mute", {1}),
        blocks(3)}},
      {"curvemap~", curvemap_tilde_setup, {}, "", {{0, 1.2f}}, 1,
       {blocks(20), msg("list", {-1, 0, 0.5f, 1, -0.25f}), blocks(20), msg("mute", {1}), blocks(3)}},
      {"warpsine~", warpsine_tilde_setup, {}, "", {{440, 300}, {0, 4}}, 1,
       {blocks(40), msg("mute", {1}), blocks(3), msg("mute", {0}), blocks(10)}},
      {"offsetcut~", offsetcut_tilde_setup, {}, "", {audio}, 1, {blocks(60)}},
      {"xfadeswitch~", xfadeswitch_tilde_setup, {3, 10}, "", {audio, {0.1f, 0.5f}, {0, 1}}, 1,
       {blocks(10), msg("channel", {1}), blocks(30), msg("fadetime", {0}), msg("channel", {2}), blocks(10),
        msg("fadetime", {100}), msg("channel", {0}), blocks(40)}},
      {"channel~", channel_tilde_setup, {5}, "", {audio}, 1,
       {blocks(10), msg("channel", {2}), blocks(10), msg("channel", {1e9f}), blocks(10), msg("channel", {-3}), blocks(10)}},
      {"chainbeat~", chainbeat_tilde_setup, {16}, "", {audio}, 2,
       {msg("tempo", {6000}), msg("subdiv", {4}), msg("set_length", {3}), msg("values", {1, 2, 3}),
        msg("event_odds", {0, 0.2f, 0.3f, 0.5f}), msg("event_odds", {1, 1, 0, 0}), blocks(60),
        msg("manual_override", {1}), msg("bang"), blocks(5), msg("bang"), blocks(5),
        msg("manual_override", {0}), msg("tempo", {0}), blocks(10)}},
      {"dicepulse~", dicepulse_tilde_setup, {}, "", {}, 1,
       {msg("odds", {0.5f}), msg("min", {-1}), msg("max", {1}), blocks(40), msg("mute", {1}), blocks(3)}},
      {"trigvalue~", trigvalue_tilde_setup, {}, "", {audio}, 0, {blocks(20)}},
      {"trigevent~", trigevent_tilde_setup, {}, "", {audio}, 0, {blocks(20)}},
      {"trigsample~", trigsample_tilde_setup, {}, "", {audio}, 1, {blocks(20)}},
  };
}

TEST(PerformRoutines, RunWithAudioAndEveryMessage) {
  for (const Case& c : cases())
    for (int n : {64, 5}) run(c, n, 48000);
  // Every object is covered, tapnote~ with one and with two outlets.
  EXPECT_EQ(cases().size(), 16u);
}

// Every one-float message and every creation argument of every object, with
// values no patch should send, each followed by blocks of audio: nothing may
// convert out of range (the sanitizer build checks every float-to-integer
// conversion), read outside its memory or stop the object.
TEST(PerformRoutines, HostileMessageAndArgumentValues) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e9f, -3e9f, 2147483648.0f, 0};
  for (const Case& c : cases()) {
    c.setup();
    fakepd::samplerate = 48000;
    for (const std::string& selector : fakepd::float_methods(c.name)) {
      for (float value : values) {
        SCOPED_TRACE(std::string(c.name) + " " + selector + " " + std::to_string(value));
        void* x = fakepd::create(c.name, c.create_args, c.symbol);
        ASSERT_NE(x, nullptr);
        Vectors v(std::max<size_t>(c.inlets.size(), 1) + c.outlets, std::vector<t_sample>(64));
        fakepd::start_dsp(x, 48000, v);
        // Under way first: a note playing, a recording, a fade.
        for (const Step& s : c.script) {
          if (!s.selector) break;
          fakepd::send(x, s.selector, s.args);
        }
        fakepd::send(x, selector.c_str(), {value});
        for (int b = 0; b < 8; b++) {
          fill(v, c.inlets, b);
          for (auto& routine : fakepd::installed) routine.run();
          fakepd::run_clocks();
        }
        pd_free(static_cast<t_pd*>(x));
      }
    }
    // The same values as creation arguments, in every place, up to four.
    for (size_t place = 0; place < 4; place++) {
      for (float value : values) {
        SCOPED_TRACE(std::string(c.name) + " argument " + std::to_string(place) + " " + std::to_string(value));
        std::vector<float> args = c.create_args;
        if (args.size() <= place) args.resize(place + 1, 1);
        args[place] = value;
        void* x = fakepd::create(c.name, args, c.symbol);
        if (!x) continue;  // refused, with a message
        Vectors v(std::max<size_t>(c.inlets.size(), 1) + c.outlets, std::vector<t_sample>(64));
        fakepd::start_dsp(x, 48000, v);
        for (int b = 0; b < 8; b++) {
          fill(v, c.inlets, b);
          for (auto& routine : fakepd::installed) routine.run();
          fakepd::run_clocks();
        }
        pd_free(static_cast<t_pd*>(x));
      }
    }
  }
}

// tapnote~ that lost its table while DSP runs says so once, from a clock,
// never from the perform routine itself.
TEST(PerformRoutines, TapnoteReportsALostTableAfterTheBlock) {
  tapnote_tilde_setup();
  fakepd::samplerate = 44100;
  std::vector<t_word> table(1000);
  fakepd::define_array("rt_lost", table);
  void* x = fakepd::create("tapnote~", {1, 10}, "rt_lost");
  ASSERT_NE(x, nullptr);
  Vectors v(2, std::vector<t_sample>(64, 1));
  fakepd::start_dsp(x, 44100, v);
  fakepd::forget_array("rt_lost");
  fakepd::send(x, "list", {0, 10, 1, 1});  // looks the table up again
  fakepd::console.clear();
  for (int b = 0; b < 3; b++) {
    const auto before = fakepd::console;
    fakepd::installed.at(0).run();
    EXPECT_EQ(fakepd::console, before) << "printed from the perform routine";
    EXPECT_EQ(v[1], std::vector<t_sample>(64, 0));
    fakepd::run_clocks();
  }
  EXPECT_EQ(fakepd::console, std::vector<std::string>{"invalid buffer"});
  pd_free(static_cast<t_pd*>(x));
}

// The click objects arm their clock in the perform routine; the value or
// the bang goes out when the scheduler runs it.
TEST(PerformRoutines, ClicksReachTheOutletThroughTheClock) {
  trigvalue_tilde_setup();
  trigevent_tilde_setup();
  for (const char* name : {"trigvalue~", "trigevent~"}) {
    void* x = fakepd::create(name);
    ASSERT_NE(x, nullptr);
    Vectors v(1, std::vector<t_sample>(64, 0));
    fakepd::start_dsp(x, 44100, v);
    v[0][10] = 0.25f;
    v[0][20] = 0.5f;
    fakepd::sent.clear();
    fakepd::installed.at(0).run();
    EXPECT_TRUE(fakepd::sent.empty());
    EXPECT_EQ(fakepd::run_clocks(), 1);
    EXPECT_EQ(fakepd::sent, std::vector<std::string>{name == std::string("trigvalue~") ? "float 0.500000" : "bang"});
    pd_free(static_cast<t_pd*>(x));
  }
}

}  // namespace
