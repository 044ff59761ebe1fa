// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// midirelay against a private JACK server, with real JACK MIDI from a test
// client. There is no sequencer device here, so a preloaded stand-in for the
// sequencer calls (seq_double.c) logs every call and every event sent.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "clock.h"
#include "jack_client.h"
#include "jack_server.h"
#include "process.h"
#include "spawn.h"
#include "tempdir.h"

using jacktesting::JackServer;
using jacktesting::Spawned;
using jacktesting::TestClient;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// What the stand-in answers for the port and the queue.
const int kSeqPort = 6;
const int kSeqQueue = 3;

struct SentEvent {
  int type = 0, flags = 0, tag = 0, queue = 0, src = 0, dest_client = 0, dest_port = 0;
  unsigned tick = 0;
  Bytes bytes;
};

Bytes sysex(size_t size, unsigned char seed) {
  Bytes b(size);
  b.front() = 0xF0;
  for (size_t i = 1; i + 1 < size; ++i) b[i] = static_cast<unsigned char>((seed + i) & 0x7F);
  b.back() = 0xF7;
  return b;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Midirelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.log();
    tester_ = std::make_unique<TestClient>(server_.name(), "tester");
    ASSERT_TRUE(tester_->ok());
    ASSERT_TRUE(tester_->add_midi_player()) << server_.log();
    ASSERT_TRUE(tester_->activate());
  }

  void TearDown() override {
    std::remove(hold_path().c_str());
    if (relay_) {
      if (relay_->running()) {
        EXPECT_EQ(relay_->terminate(SIGTERM), 0) << relay_->err();
      }
      for (const char* bad : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error"})
        EXPECT_EQ(relay_->err().find(bad), std::string::npos) << relay_->err();
    }
  }

  std::string log_path() const { return dir_.file("seq.log"); }
  std::string hold_path() const { return dir_.file("hold"); }

  // The environment for midirelay on `jack` (the fixture's server if null).
  std::vector<std::string> env(bool with_double = true, const JackServer* jack = nullptr) const {
    std::vector<std::string> e = (jack ? jack : &server_)->client_env();
    if (with_double) {
      e.push_back("LD_PRELOAD=" + std::string(SEQ_DOUBLE));
      e.push_back("SEQ_DOUBLE_LOG=" + log_path());
      e.push_back("SEQ_DOUBLE_HOLD=" + hold_path());
      // The stand-in is preloaded ahead of the sanitizer runtime.
      const char* asan = getenv("ASAN_OPTIONS");
      e.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    }
    return e;
  }

  // Starts midirelay and connects the tester's MIDI output to it.
  void start(const std::vector<std::string>& args = {}, const std::string& name = "midirelay") {
    std::remove(log_path().c_str());
    std::vector<std::string> argv{testsupport::bin_path("midirelay")};
    argv.insert(argv.end(), args.begin(), args.end());
    relay_ = std::make_unique<Spawned>(argv, env());
    ASSERT_TRUE(relay_->started());
    ASSERT_TRUE(tester_->wait_port(name + ":playback")) << relay_->err();
    // The port shows before the client is active, and JACK connects only
    // active clients.
    const double deadline = jacktesting::now_seconds() + 10.0;
    while (tester_->connect(tester_->midi_player_port(), name + ":playback") != 0) {
      ASSERT_LT(jacktesting::now_seconds(), deadline) << relay_->err();
      jacktesting::sleep_ms(10);
    }
    err_cursor_ = 0;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::string text = testsupport::read_file(log_path());
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // a line being written
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<SentEvent> events() const {
    std::vector<SentEvent> out;
    for (const auto& line : log_lines()) {
      SentEvent e;
      int used = 0;
      if (sscanf(line.c_str(), "event type=%d flags=0x%x tag=%d queue=%d tick=%u src=%d dest=%d:%d bytes=%n",
                 &e.type, &e.flags, &e.tag, &e.queue, &e.tick, &e.src, &e.dest_client, &e.dest_port, &used) < 8 ||
          used == 0)
        continue;
      std::istringstream hex(line.substr(used));
      for (unsigned b; hex >> std::hex >> b;) e.bytes.push_back(static_cast<unsigned char>(b));
      out.push_back(e);
    }
    return out;
  }

  std::vector<Bytes> sent_bytes() const {
    std::vector<Bytes> out;
    for (const auto& e : events()) out.push_back(e.bytes);
    return out;
  }

  bool wait_events(size_t n, double timeout = 10.0) const {
    const double deadline = jacktesting::now_seconds() + timeout;
    while (events().size() < n) {
      if (jacktesting::now_seconds() > deadline) return false;
      jacktesting::sleep_ms(5);
    }
    return true;
  }

  void send(const Bytes& e) { ASSERT_TRUE(tester_->send_midi(e)) << "event of " << e.size() << " bytes"; }

  // A MIDI port buffer with room for a burst of 220 short events.
  JackServer server_{48000, 1024};
  TempDir dir_;
  std::unique_ptr<TestClient> tester_;
  std::unique_ptr<Spawned> relay_;
  size_t err_cursor_ = 0;
};

TEST(MidirelayStart, HelpAndVersion) {
  const std::string usage =
      "Usage: midirelay [name]\n"
      "Forwards MIDI from the JACK port <name>:playback to the ALSA sequencer\n"
      "port <name>:capture (name: midirelay unless exactly one is given).\n";
  struct Case {
    const char* arg;
    std::string out;
  };
  for (const Case& c : {Case{"--help", usage}, Case{"--version", std::string("midirelay ") + SILLAGE_VERSION + "\n"}}) {
    SCOPED_TRACE(c.arg);
    auto r = testsupport::run({testsupport::bin_path("midirelay"), c.arg});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(MidirelayStart, WithoutASequencerDeviceItStops) {
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer device";
  auto r = testsupport::run({testsupport::bin_path("midirelay")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error opening ALSA sequencer.\n"), std::string::npos) << r.err;
}

TEST(MidirelayStart, WithoutAJackServerItStops) {
  TempDir dir;
  testsupport::RunOptions o;
  o.env = {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=sillage_absent", "LD_PRELOAD=" + std::string(SEQ_DOUBLE),
           "SEQ_DOUBLE_LOG=" + dir.file("seq.log")};
  const char* asan = getenv("ASAN_OPTIONS");
  o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  auto r = testsupport::run({testsupport::bin_path("midirelay")}, o);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Failed to connect to JACK server!\n"), std::string::npos) << r.err;
  // The sequencer side was set up first.
  EXPECT_NE(testsupport::read_file(dir.file("seq.log")).find("port capture"), std::string::npos);
}

// One argument names both clients; none or several leave the default name.
// Each signal, a hangup too, ends the run with status 0 after the sequencer
// is closed.
TEST_F(Midirelay, NameArgumentSetUpAndCleanEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    int sig;
  };
  const Case cases[] = {
      {{}, "midirelay", SIGTERM},
      {{"relayA"}, "relayA", SIGTERM},
      {{"relayB", "extra"}, "midirelay", SIGINT},
      {{}, "midirelay", SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.args.size()) + " " + strsignal(c.sig));
    start(c.args, c.name);
    jacktesting::sleep_ms(50);
    EXPECT_EQ(relay_->terminate(c.sig), 0) << relay_->err();
    const std::vector<std::string> want = {
        "open hw streams=" + std::to_string(SND_SEQ_OPEN_OUTPUT) + " mode=0",
        "client_name " + c.name,
        "port capture caps=0x21 type=0x" + [] {
          char b[16];
          snprintf(b, sizeof b, "%x", SND_SEQ_PORT_TYPE_APPLICATION);
          return std::string(b);
        }() + " -> 6",
        "alloc_queue -> 3",
        "control_queue 3 type=" + std::to_string(SND_SEQ_EVENT_START) + " value=0",
        "close",
    };
    EXPECT_EQ(log_lines(), want);
    EXPECT_TRUE(tester_->wait_no_ports("^" + c.name + ":playback$"));
  }
}

TEST_F(Midirelay, EventsArriveInOrderWithTheirFields) {
  struct Case {
    Bytes midi;
    int type;  // -1: makes no event
  };
  const Case cases[] = {
      {{0x90, 60, 100}, SND_SEQ_EVENT_NOTEON},
      {{0x80, 60, 64}, SND_SEQ_EVENT_NOTEOFF},
      {{0xB3, 7, 90}, SND_SEQ_EVENT_CONTROLLER},
      {{0xC1, 12}, SND_SEQ_EVENT_PGMCHANGE},
      {{0xE0, 0x00, 0x40}, SND_SEQ_EVENT_PITCHBEND},
      {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, SND_SEQ_EVENT_SYSEX},
      {{0xF8}, SND_SEQ_EVENT_CLOCK},
      // Incomplete messages make nothing, and nothing of them carries over
      // into the next record.
      {{0x91, 61}, -1},
      {{0x65}, -1},
      {{0x91, 62, 101}, SND_SEQ_EVENT_NOTEON},
  };
  start();
  std::vector<Bytes> want;
  // All in one JACK cycle, at different frame offsets.
  for (const auto& c : cases) {
    send(c.midi);
    if (c.type >= 0) want.push_back(c.midi);
  }
  ASSERT_TRUE(wait_events(want.size())) << relay_->err();
  jacktesting::sleep_ms(50);
  auto got = events();
  ASSERT_EQ(sent_bytes(), want);
  size_t i = 0;
  for (const auto& c : cases) {
    if (c.type < 0) continue;
    const SentEvent& e = got[i++];
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.flags & SND_SEQ_TIME_STAMP_MASK, SND_SEQ_TIME_STAMP_TICK);
    EXPECT_EQ(e.flags & SND_SEQ_TIME_MODE_MASK, SND_SEQ_TIME_MODE_REL);
    EXPECT_EQ(e.tick, 0u);
    EXPECT_EQ(e.queue, kSeqQueue);
    EXPECT_EQ(e.src, kSeqPort);
    EXPECT_EQ(e.dest_client, SND_SEQ_ADDRESS_SUBSCRIBERS);
    EXPECT_EQ(e.dest_port, SND_SEQ_ADDRESS_UNKNOWN);
  }
  EXPECT_EQ(relay_->err(), "");
}

// System-exclusive messages longer than the 1024 bytes of the basic event
// buffer pass whole (JACK's MIDI ports here carry up to about 2 KB in one
// event; the ring would take up to 2047 - 8 bytes).
TEST_F(Midirelay, LongSystemExclusiveMessagesPassWhole) {
  start();
  size_t delivered = 0;
  for (size_t size : {1024, 1025, 1500, 2000}) {
    SCOPED_TRACE(size);
    const Bytes msg = sysex(size, static_cast<unsigned char>(size));
    send(msg);
    ASSERT_TRUE(wait_events(delivered + 1)) << relay_->err();
    const SentEvent e = events()[delivered++];
    EXPECT_EQ(e.type, SND_SEQ_EVENT_SYSEX);
    EXPECT_TRUE(e.bytes == msg) << "got " << e.bytes.size() << " bytes";
  }
  EXPECT_EQ(relay_->err(), "");
}

Bytes note(int i) { return {0x90, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(1 + i / 128)}; }

std::vector<Bytes> notes(int n) {
  std::vector<Bytes> v;
  for (int i = 0; i < n; ++i) v.push_back(note(i));
  return v;
}

// The stand-in holds the relay's main thread inside the send of a first
// event, so the ring is empty and nobody drains it while a burst arrives in
// one JACK cycle. Each record takes 8 bytes more than its event, and 2047 of
// the ring's 2048 bytes can be filled: 186 note-ons take 2046.
TEST_F(Midirelay, BurstPastTheRingDropsTheRestWithOneMessage) {
  struct Case {
    const char* name;
    std::vector<Bytes> burst;
    bool one_per_cycle;  // else all in one cycle
    std::vector<Bytes> delivered;
    size_t messages;
  };
  const Bytes long_sysex = sysex(2000, 1);  // 2008 bytes in the ring, 39 left
  const Case cases[] = {
      {"186 note-ons", notes(186), false, notes(186), 0},
      {"187 note-ons", notes(187), false, notes(186), 1},
      {"220 note-ons", notes(220), false, notes(186), 1},
      // A dropped record leaves nothing behind: a shorter one after it still
      // fits. (Cycle by cycle, since JACK's port buffer would not take all.)
      {"long sysex, another, a note-on", {long_sysex, sysex(40, 2), note(5)}, true, {long_sysex, note(5)}, 1},
  };
  start();
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(hold_path(), "");
    const Bytes first{0x9F, 0, 1};
    send(first);
    ASSERT_TRUE(wait_events(seen + 1)) << relay_->err();
    for (const auto& e : c.burst) {
      send(e);
      if (c.one_per_cycle) {
        ASSERT_TRUE(tester_->wait_cycles(2));
      }
    }
    ASSERT_TRUE(tester_->wait_cycles(4));
    const size_t err_before = relay_->err().size();
    std::remove(hold_path().c_str());
    ASSERT_TRUE(wait_events(seen + 1 + c.delivered.size())) << relay_->err();
    jacktesting::sleep_ms(100);  // time for a message, or for stray events
    auto got = sent_bytes();
    ASSERT_EQ(got.size(), seen + 1 + c.delivered.size());
    EXPECT_EQ(got[seen], first);
    EXPECT_TRUE(std::vector<Bytes>(got.begin() + seen + 1, got.end()) == c.delivered);
    EXPECT_EQ(count_of(relay_->err().substr(err_before), "Overflow, MIDI events are coming in too fast!\n"),
              c.messages)
        << relay_->err() << "\nJACK: " << server_.log();
    seen = got.size();
  }
}

// JACK going away under midirelay ends the run with a line saying so and
// status 1, never a signal, after the sequencer is closed: the server
// stopped, or the client thrown out while frozen past the server's patience
// (on a server of its own with a short client timeout).
TEST_F(Midirelay, LosingJackEndsTheRunWithAMessage) {
  struct Case {
    const char* what;
    bool freeze;
    const char* message;
  };
  const Case cases[] = {
      {"server stops", false, "JACK server went away.\n"},
      {"frozen for 3 s", true, "JACK dropped this client: a cycle took too long (zombified).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<JackServer> strict;
    if (c.freeze) {
      strict = std::make_unique<JackServer>(48000, 1024, 200);
      ASSERT_TRUE(strict->ok()) << strict->log();
    }
    std::remove(log_path().c_str());
    relay_ = std::make_unique<Spawned>(std::vector<std::string>{testsupport::bin_path("midirelay")},
                                       env(true, strict.get()));
    {
      TestClient watcher(strict ? strict->name() : server_.name(), "watcher");
      ASSERT_TRUE(watcher.ok());
      ASSERT_TRUE(watcher.wait_port("midirelay:playback")) << relay_->err();
    }
    jacktesting::sleep_ms(200);  // past the activation
    if (c.freeze) {
      kill(relay_->pid(), SIGSTOP);
      jacktesting::sleep_ms(3000);
      kill(relay_->pid(), SIGCONT);
    } else {
      tester_.reset();  // a client of a stopped server would get SIGPIPE here
      server_.stop();
    }
    EXPECT_EQ(relay_->wait(20.0), 1) << relay_->err() << (strict ? strict->log() : server_.log());
    const std::string err = relay_->err();
    auto ends_with = [&](const char* m) {
      return err.size() >= strlen(m) && err.compare(err.size() - strlen(m), std::string::npos, m) == 0;
    };
    // On a loaded machine jackd1 may report a frozen client as gone rather
    // than as zombified; either way the run must end with a reason.
    EXPECT_TRUE(ends_with(c.message) || (c.freeze && ends_with(cases[0].message))) << err;
    const auto log = log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "close");
  }
}

}  // namespace
