// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The JACK process callbacks at work against a private server: dspmount with
// modules loaded, swapped and given new buffers while audio flows, midirelay
// with MIDI flowing, its ring overflowing included. Built with the real-time
// sanitizer (./build.sh rtcheck), a callback that allocates, locks, blocks or
// makes a system call ends the program with a report, which fails the test.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <lo/lo.h>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "jack_client.h"
#include "jack_server.h"
#include "machine_lock.h"
#include "process.h"
#include "spawn.h"
#include "tempdir.h"

using jacktesting::JackServer;
using jacktesting::MachineLock;
using jacktesting::Spawned;
using jacktesting::TestClient;

namespace {

// However the test ends, a sanitizer's report in what the program wrote
// fails it and is shown.
struct NoReports {
  const Spawned& program;
  ~NoReports() {
    for (const char* bad : {"ERROR: RealtimeSanitizer", "ERROR: AddressSanitizer", "runtime error"})
      EXPECT_EQ(program.err().find(bad), std::string::npos) << program.err();
  }
};

bool wait_for(const std::function<bool()>& done, double timeout_seconds = 10.0) {
  const double deadline = jacktesting::now_seconds() + timeout_seconds;
  while (!done()) {
    if (jacktesting::now_seconds() > deadline) return false;
    jacktesting::sleep_ms(5);
  }
  return true;
}

TEST(RealtimeCallbacks, DspmountWithModulesLoadedWhileAudioFlows) {
  MachineLock port_lock("udp-57190");
  ASSERT_TRUE(port_lock.held()) << "UDP port 57190 stayed in use by another test";
  JackServer server;
  ASSERT_TRUE(server.ok()) << server.log();

  // A ramp of exactly representable values, out of step with the period.
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 1024.0f;
  TestClient tester(server.name(), "tester");
  ASSERT_TRUE(tester.ok());
  ASSERT_TRUE(tester.add_player(ramp));
  ASSERT_TRUE(tester.add_recorder(1024));
  ASSERT_TRUE(tester.activate());

  Spawned dsp({testsupport::bin_path("dspmount"), "-c", "2", "-b", "2"}, server.client_env());
  NoReports dsp_reports{dsp};
  ASSERT_TRUE(dsp.started());
  ASSERT_NE(dsp.wait_err("dspmount: ready, OSC port 57190, 2 channels\n", 20.0), std::string::npos) << dsp.err();
  ASSERT_TRUE(tester.wait_port("dspmount:out_2")) << dsp.err();
  ASSERT_EQ(tester.connect(tester.player_port(), "dspmount:in_1"), 0);
  ASSERT_EQ(tester.connect("dspmount:out_1", tester.recorder_port()), 0);

  lo_address osc = lo_address_new("127.0.0.1", "57190");
  size_t cursor = 0;
  auto reply = [&](const std::string& text) {
    const size_t at = dsp.wait_err(text, 10.0, cursor);
    ASSERT_NE(at, std::string::npos) << "no \"" << text << "\" in:\n" << dsp.err();
    cursor = at;
  };

  // The gain module at one half: the ramp comes back halved.
  const std::string gain = GAIN_MODULE;
  lo_send(osc, "/g_load", "s", gain.c_str());
  ASSERT_NO_FATAL_FAILURE(reply("g_load: " + gain + "\n"));
  lo_send(osc, "/c_set", "if", 0, 0.5f);
  ASSERT_NO_FATAL_FAILURE(reply("c_set: 0, 0.500000\n"));
  tester.wait_cycles(2);
  tester.arm_recording();
  ASSERT_TRUE(tester.wait_recording());
  const std::vector<float> got = tester.recording();
  const long start = std::lround(got.at(0) * 2.0f * 1024.0f) - 1;
  ASSERT_GE(start, 0) << dsp.err();
  for (size_t j = 0; j < got.size(); ++j)
    ASSERT_EQ(got[j], 0.5f * ramp[(start + j) % ramp.size()]) << "at " << j;

  // Modules swapped, buffers resized and modules unloaded between cycles.
  const std::string probe = BUFPROBE_MODULE;
  for (int round = 0; round < 30; ++round) {
    lo_send(osc, "/g_load", "s", (round % 2 ? gain : probe).c_str());
    lo_send(osc, "/b_alloc", "iii", 0, 100 + 37 * round, 1);
    lo_send(osc, "/b_alloc", "iii", 1, 4000 - 53 * round, 1);
    if (round % 5 == 4) lo_send(osc, "/g_unload", "");
    lo_send(osc, "/c_set", "if", 0, 1.0f);
    lo_send(osc, "/c_set", "if", 1, static_cast<float>(round));
    ASSERT_NO_FATAL_FAILURE(reply("c_set: 1, " + std::to_string(round) + ".000000\n"));
    tester.wait_cycles(1);
  }
  lo_send(osc, "/quit", "");
  EXPECT_EQ(dsp.wait(10.0), 0) << dsp.err();
  lo_address_free(osc);
}

TEST(RealtimeCallbacks, MidirelayWithMidiFlowing) {
  // A MIDI port buffer with room for a burst of short events.
  JackServer server(48000, 1024);
  ASSERT_TRUE(server.ok()) << server.log();
  TestClient tester(server.name(), "tester");
  ASSERT_TRUE(tester.ok());
  ASSERT_TRUE(tester.add_midi_player());
  ASSERT_TRUE(tester.activate());

  // No sequencer device here: the stand-in for its calls logs every event.
  testsupport::TempDir dir;
  const std::string log = dir.file("seq.log"), hold = dir.file("hold");
  std::vector<std::string> env = server.client_env();
  env.push_back("LD_PRELOAD=" + std::string(SEQ_DOUBLE));
  env.push_back("SEQ_DOUBLE_LOG=" + log);
  env.push_back("SEQ_DOUBLE_HOLD=" + hold);
  // In the address-sanitizer build the stand-in is preloaded ahead of its run-time.
  const char* asan = getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  Spawned relay({testsupport::bin_path("midirelay")}, env);
  NoReports relay_reports{relay};
  ASSERT_TRUE(relay.started());
  ASSERT_TRUE(tester.wait_port("midirelay:playback")) << relay.err();
  ASSERT_TRUE(wait_for([&] { return tester.connect(tester.midi_player_port(), "midirelay:playback") == 0; }))
      << relay.err();

  auto events = [&] {
    const std::string text = testsupport::read_file(log);
    size_t n = 0;
    for (size_t at = text.find("\nevent "); at != std::string::npos; at = text.find("\nevent ", at + 1)) ++n;
    return n;
  };
  // Notes, a controller and a long system-exclusive message, over many cycles.
  std::vector<unsigned char> sysex(1500, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  size_t sent = 0;
  for (int cycle = 0; cycle < 40; ++cycle) {
    for (unsigned char note = 60; note < 64; ++note) {
      ASSERT_TRUE(tester.send_midi({0x90, note, 100}));
      ASSERT_TRUE(tester.send_midi({0x80, note, 0}));
      sent += 2;
    }
    ASSERT_TRUE(tester.send_midi({0xB0, 7, static_cast<unsigned char>(cycle)}));
    ++sent;
    if (cycle % 10 == 0) {
      ASSERT_TRUE(tester.send_midi(sysex));
      ++sent;
    }
    tester.wait_cycles(1);
  }
  ASSERT_TRUE(wait_for([&] { return events() >= sent; })) << events() << " of " << sent << "\n" << relay.err();

  // The sending side held up: a burst fills the ring and the rest is dropped.
  testsupport::write_file(hold, "");
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tester.send_midi({0x90, 70, 1}));
  tester.wait_cycles(3);
  std::remove(hold.c_str());
  ASSERT_NE(relay.wait_err("Overflow, MIDI events are coming in too fast!\n"), std::string::npos) << relay.err();

  EXPECT_EQ(relay.terminate(SIGTERM), 0) << relay.err();
}

}  // namespace
