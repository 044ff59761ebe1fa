// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The JACK test support itself: a private server comes up and goes away,
// and the test client sees ports, moves audio and drives the transport.
#include <gtest/gtest.h>

#include <cmath>

#include "jack_client.h"
#include "jack_server.h"
#include "spawn.h"

using namespace jacktesting;

// Two servers alive at once must hold different pool slots, so their names differ. After a.stop()
// a fresh client must fail to open, which shows that stop() took the server down instead of
// leaving it answering.
TEST(JackServer, StartsUnderItsOwnNameAndStops) {
  JackServer a, b;
  ASSERT_TRUE(a.ok()) << a.log();
  ASSERT_TRUE(b.ok()) << b.log();
  EXPECT_NE(a.name(), b.name());
  {
    // The inner scope closes this client before a.stop() is called, as stop() requires.
    TestClient c(a.name());
    ASSERT_TRUE(c.ok());
    // 48000 and 256 are the rate and period that JackServer uses by default.
    EXPECT_EQ(c.sample_rate(), 48000u);
    EXPECT_EQ(c.buffer_size(), 256u);
    // The test expects the dummy backend to offer exactly these two playback ports and no others.
    EXPECT_EQ(c.ports("^system:playback_"), (std::vector<std::string>{"system:playback_1", "system:playback_2"}));
  }
  EXPECT_EQ(a.stop(), 0) << a.log();
  TestClient gone(a.name());
  EXPECT_FALSE(gone.ok()) << "a client reached a stopped server";
}

TEST(TestClient, PlaysIntoItsRecorderThroughAConnection) {
  JackServer server;
  ASSERT_TRUE(server.ok()) << server.log();
  TestClient c(server.name());
  ASSERT_TRUE(c.ok());
  // The ramp holds 0 to 99, and the recording takes 1000 frames, so the player must loop through
  // it about ten times while recording.
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  ASSERT_TRUE(c.add_player(ramp));
  ASSERT_TRUE(c.add_recorder(1000));
  ASSERT_TRUE(c.activate());
  ASSERT_EQ(c.connect(c.player_port(), c.recorder_port()), 0);
  EXPECT_EQ(c.connections(c.player_port()), std::vector<std::string>{c.recorder_port()});
  c.arm_recording();
  ASSERT_TRUE(c.wait_recording());
  std::vector<float> got = c.recording();
  // Each sample must be the previous one plus one, modulo 100. For example, 99 is followed by
  // fmod(100, 100) = 0, so a frame lost or repeated at a period boundary breaks the chain.
  ASSERT_EQ(got.size(), 1000u);
  // Wherever the recording starts in the ramp, it continues it.
  for (size_t i = 1; i < got.size(); ++i)
    ASSERT_EQ(got[i], std::fmod(got[i - 1] + 1.0f, 100.0f)) << "at " << i;
  EXPECT_EQ(c.disconnect(c.player_port(), c.recorder_port()), 0);
  EXPECT_TRUE(c.connections(c.player_port()).empty());
}

TEST(TestClient, SendsMidiToItsRecorder) {
  JackServer server;
  ASSERT_TRUE(server.ok()) << server.log();
  TestClient c(server.name());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.add_midi_player());
  ASSERT_TRUE(c.add_midi_recorder());
  ASSERT_TRUE(c.activate());
  ASSERT_EQ(c.connect(c.midi_player_port(), c.midi_recorder_port()), 0);
  // A note on, a note off and a four-byte system-exclusive message, so that both fixed-length and
  // variable-length events are checked byte for byte and in order.
  const std::vector<std::vector<unsigned char>> sent = {{0x90, 60, 100}, {0x80, 60, 0}, {0xF0, 0x7E, 0x01, 0xF7}};
  for (const auto& e : sent) ASSERT_TRUE(c.send_midi(e));
  std::vector<std::vector<unsigned char>> got;
  // The events may arrive over several cycles. The loop collects them one cycle at a time for at
  // most 20 cycles, and it stops early once all three are in.
  for (int i = 0; i < 20 && got.size() < sent.size(); ++i) {
    c.wait_cycles(1);
    for (auto& e : c.take_midi()) got.push_back(e);
  }
  EXPECT_EQ(got, sent);
}

TEST(TestClient, DrivesTheTransport) {
  JackServer server;
  ASSERT_TRUE(server.ok()) << server.log();
  TestClient c(server.name());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.activate());
  EXPECT_EQ(c.transport_query(), JackTransportStopped);
  // 48000 frames is one second at the default rate. The test waits three cycles before it reads
  // the frame back, which gives the server time to act on the locate.
  EXPECT_EQ(c.transport_locate(48000), 0);
  ASSERT_TRUE(c.wait_cycles(3));
  EXPECT_EQ(c.transport_frame(), 48000u);
  c.transport_start();
  ASSERT_TRUE(c.wait_cycles(4));
  EXPECT_EQ(c.transport_query(), JackTransportRolling);
  // Once the transport is rolling, the frame has moved on past the located 48000.
  EXPECT_GT(c.transport_frame(), 48000u);
  c.transport_stop();
  ASSERT_TRUE(c.wait_cycles(3));
  EXPECT_EQ(c.transport_query(), JackTransportStopped);
}

TEST(Spawned, CollectsOutputAndExitStatus) {
  // The shell prints "out" to standard output and the value of X to standard error, then exits
  // with 3. This checks both pipes, the added environment entry and the exit status.
  Spawned p({"sh", "-c", "echo out; echo \"$X\" >&2; exit 3"}, {"X=from-env"});
  ASSERT_TRUE(p.started());
  EXPECT_NE(p.wait_err("from-env"), std::string::npos);
  EXPECT_EQ(p.wait(), 3);
  EXPECT_EQ(p.out(), "out\n");
  Spawned sleeper({"sleep", "30"});
  // The default signal of terminate() is 15, so a killed sleep reports 128 + 15 = 143.
  EXPECT_EQ(sleeper.terminate(), 128 + 15);
}
