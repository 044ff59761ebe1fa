// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// dspmount against a private JACK server, driven by real OSC datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <lo/lo.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

const std::string kModules = TEST_MODULE_DIR;
const std::string kGain = GAIN_MODULE;

std::vector<std::string> ports_named(const std::string& prefix, int n) {
  std::vector<std::string> v;
  for (int k = 1; k <= n; ++k) v.push_back("dspmount:" + prefix + std::to_string(k));
  return v;
}

class Dspmount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port_lock_.held()) << "UDP port 57190 stayed in use by another test";
    ASSERT_TRUE(server_.ok()) << server_.log();
    probe_ = std::make_unique<TestClient>(server_.name(), "probe");
    ASSERT_TRUE(probe_->ok());
    osc_ = lo_address_new("127.0.0.1", "57190");
  }

  void TearDown() override {
    if (dsp_ && dsp_->running()) {
      lo_send(osc_, "/quit", "");
      EXPECT_EQ(dsp_->wait(10.0), 0) << dsp_->err();
    }
    if (dsp_) {
      EXPECT_EQ(dsp_->err().find("ERROR: AddressSanitizer"), std::string::npos) << dsp_->err();
      EXPECT_EQ(dsp_->err().find("ERROR: LeakSanitizer"), std::string::npos) << dsp_->err();
      EXPECT_EQ(dsp_->err().find("runtime error"), std::string::npos) << dsp_->err();
    }
    dsp_.reset();
    lo_address_free(osc_);
  }

  // The environment for dspmount on `jack` (the fixture's server if null).
  std::vector<std::string> env(const std::vector<std::string>& extra = {}, const JackServer* jack = nullptr) const {
    std::vector<std::string> e = (jack ? jack : &server_)->client_env();
    // A module asking for absurd memory must be refused, not end the run.
    const char* asan = getenv("ASAN_OPTIONS");
    e.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "allocator_may_return_null=1");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  // Starts dspmount and waits, as a script would, for its readiness line.
  void start(const std::vector<std::string>& args = {}, const std::vector<std::string>& extra_env = {},
             int channels = 8) {
    // A run that just ended may still hold the name for a moment, and the
    // server would give this one another.
    ASSERT_TRUE(probe_->wait_no_ports("^dspmount:"));
    std::vector<std::string> argv{testsupport::bin_path("dspmount")};
    argv.insert(argv.end(), args.begin(), args.end());
    dsp_ = std::make_unique<Spawned>(argv, env(extra_env));
    cursor_ = 0;
    ASSERT_TRUE(dsp_->started());
    ASSERT_NE(dsp_->wait_err(ready_line(channels), 20.0), std::string::npos) << dsp_->err();
    ASSERT_TRUE(probe_->wait_port("dspmount:out_" + std::to_string(channels))) << dsp_->err();
  }

  static std::string ready_line(int channels) {
    return "dspmount: ready, OSC port 57190, " + std::to_string(channels) + " channels\n";
  }

  // Sends `path` with arguments typed by `types`: numbers for i, f, d and c,
  // strings for s, in order.
  void send(const std::string& path, const std::string& types, const std::vector<double>& numbers,
            const std::vector<std::string>& strings = {}) {
    lo_message m = lo_message_new();
    size_t n = 0, t = 0;
    for (char c : types) {
      if (c == 'i') lo_message_add_int32(m, static_cast<int32_t>(numbers.at(n++)));
      if (c == 'f') lo_message_add_float(m, static_cast<float>(numbers.at(n++)));
      if (c == 'd') lo_message_add_double(m, numbers.at(n++));
      if (c == 'c') lo_message_add_char(m, static_cast<char>(numbers.at(n++)));
      if (c == 's') lo_message_add_string(m, strings.at(t++).c_str());
    }
    EXPECT_NE(lo_send_message(osc_, path.c_str(), m), -1);
    lo_message_free(m);
  }

  // Waits for the next reply containing `text`; replies come in order.
  void expect_reply(const std::string& text) {
    size_t at = dsp_->wait_err(text, 10.0, cursor_);
    ASSERT_NE(at, std::string::npos) << "no \"" << text << "\" after byte " << cursor_ << " in:\n" << dsp_->err();
    cursor_ = at;
  }

  // A player feeding dspmount:in_1 and a recorder on dspmount:out_1.
  void attach_tester(const std::vector<float>& signal) {
    tester_ = std::make_unique<TestClient>(server_.name(), "tester");
    ASSERT_TRUE(tester_->ok());
    ASSERT_TRUE(tester_->add_player(signal));
    ASSERT_TRUE(tester_->add_recorder(4 * 256));
    ASSERT_TRUE(tester_->activate());
    ASSERT_EQ(tester_->connect(tester_->player_port(), "dspmount:in_1"), 0);
    ASSERT_EQ(tester_->connect("dspmount:out_1", tester_->recorder_port()), 0);
  }

  std::vector<float> record() {
    tester_->arm_recording();
    EXPECT_TRUE(tester_->wait_recording());
    return tester_->recording();
  }

  // A ramp of distinct, exactly representable values, 1000 long so that it
  // does not line up with the 256-frame cycle.
  static std::vector<float> ramp() {
    std::vector<float> r(1000);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<float>(i + 1) / 1024.0f;
    return r;
  }

  // Loads the example gain module and sets its gain to 0.5.
  void load_gain_at_half() {
    lo_send(osc_, "/g_load", "s", kGain.c_str());
    expect_reply("g_load: " + kGain + "\n");
    lo_send(osc_, "/c_set", "if", 0, 0.5f);
    expect_reply("c_set: 0, 0.500000\n");
  }

  // Wherever the recording starts in the ramp, it is the ramp halved.
  void expect_ramp_halved(const std::vector<float>& played) {
    tester_->wait_cycles(2);
    std::vector<float> got = record();
    ASSERT_EQ(got.size(), 1024u);
    const long start_index = std::lround(got[0] * 2.0f * 1024.0f) - 1;
    ASSERT_GE(start_index, 0);
    for (size_t j = 0; j < got.size(); ++j)
      ASSERT_EQ(got[j], 0.5f * played[(start_index + j) % played.size()]) << "at " << j;
  }

  // The OSC port is fixed: one dspmount test at a time on the machine, also
  // across build trees tested side by side.
  MachineLock port_lock_{"udp-57190"};
  JackServer server_;
  std::unique_ptr<TestClient> probe_;
  std::unique_ptr<TestClient> tester_;
  std::unique_ptr<Spawned> dsp_;
  lo_address osc_ = nullptr;
  size_t cursor_ = 0;
};

// Options for a run that must never reach a JACK server.
testsupport::RunOptions no_server() {
  testsupport::RunOptions o;
  o.env = {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=sillage_absent"};
  return o;
}

const char kUsage[] =
    "Usage: dspmount [ options ]\n"
    "    -b N : Number of buffers (default=8).\n"
    "    -c N : Number of channels (default=8).\n"
    "    -k N : Number of controls (default=64).\n";

// -h and --help print the usage (on standard error and standard output);
// an option dspmount does not know, or a stray argument, prints it and
// ends the run rather than start with other counts than the user meant.
TEST(DspmountOptions, HelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: the text standard error ends with
  };
  const Case cases[] = {
      {{"-h"}, 0, "", kUsage},
      {{"--help"}, 0, kUsage, ""},
      {{"--version"}, 0, std::string("dspmount ") + SILLAGE_VERSION + "\n", ""},
      {{"-x"}, 1, "", kUsage},
      {{"-c", "2", "--channels=2"}, 1, "", kUsage},
      {{"-c"}, 1, "", kUsage},
      {{"-c", "2", "extra"}, 1, "", std::string("dspmount: unexpected argument 'extra'\n") + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv{testsupport::bin_path("dspmount")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testsupport::run(argv, no_server());
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err.find("could not create jack client"), std::string::npos) << "it went on to start";
    }
  }
}

TEST(DspmountOptions, BadCountsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"-c", "0"}, {"-c", "-2"}, {"-c", "4x"}, {"-b", ""}, {"-b", "0x"}, {"-k", "99999999999"}, {"-c", "513"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " '" + args[1] + "'");
    auto r = testsupport::run({testsupport::bin_path("dspmount"), args[0], args[1]},
                              no_server());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("dspmount: " + args[0] + " wants a number"), std::string::npos) << r.err;
  }
}

TEST(DspmountOptions, NoServerIsFatal) {
  auto r = testsupport::run({testsupport::bin_path("dspmount")},
                            no_server());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("could not create jack client\n"), std::string::npos) << r.err;
}

// What `cmake --install` puts down for module authors: the header under the
// collection's folder, the example's source with the documentation and its
// built module among the libraries. The installed source must build against the installed
// header alone, and both modules must offer the three entry points.
TEST(DspmountInstall, ExampleBuildsAgainstTheInstalledHeader) {
  testsupport::TempDir prefix;
  auto inst = testsupport::run(
      {CMAKE_COMMAND, "--install", BUILD_TREE, "--prefix", prefix.path(), "--component", "dspmount"});
  ASSERT_EQ(inst.exit_status, 0) << inst.out << inst.err;
  const std::string examples = prefix.file(INSTALLED_EXAMPLE_DIR);
  const std::string installed_module = prefix.file(INSTALLED_EXAMPLE_MODULE_DIR) + "/dspmount-gain.so";
  for (const std::string& f : {prefix.file(INSTALLED_HEADER), examples + "/gain.c", installed_module,
                               prefix.file("bin/dspmount")}) {
    EXPECT_TRUE(testsupport::file_exists(f)) << f;
  }
  const std::string built = prefix.file("gain.so");
  auto cc = testsupport::run({C_COMPILER, "-shared", "-fPIC", "-O2", "-Wall", "-Werror", "-I" + prefix.file(INSTALLED_INCLUDE_DIR),
                              examples + "/gain.c", "-o", built});
  ASSERT_EQ(cc.exit_status, 0) << cc.err;
  for (const std::string& module : {built, installed_module}) {
    SCOPED_TRACE(module);
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* name : {"dsp_memreq", "dsp_init", "dsp_step"}) EXPECT_NE(dlsym(h, name), nullptr) << name;
    dlclose(h);
  }
}

TEST_F(Dspmount, PortsFollowTheChannelCount) {
  struct Case {
    std::vector<std::string> args;
    int channels;
  };
  // Counts are read with base detection.
  const Case cases[] = {{{}, 8}, {{"-c", "2"}, 2}, {{"-c", "0x3"}, 3}, {{"-c", "010"}, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    start(c.args, {}, c.channels);
    EXPECT_EQ(probe_->ports("^dspmount:in_", JackPortIsInput), ports_named("in_", c.channels));
    EXPECT_EQ(probe_->ports("^dspmount:out_", JackPortIsOutput), ports_named("out_", c.channels));
    lo_send(osc_, "/quit", "");
    EXPECT_EQ(dsp_->wait(10.0), 0) << dsp_->err();
  }
}

TEST_F(Dspmount, ControlAndBufferRequestsAreChecked) {
  start({"-k", "64", "-b", "8"});
  struct Case {
    const char* path;
    std::vector<double> args;  // ints for "i", floats for "f"
    const char* reply;
  };
  const Case cases[] = {
      {"/c_set", {63, 0.25}, "c_set: 63, 0.250000\n"},
      {"/c_set", {0, -1.5}, "c_set: 0, -1.500000\n"},
      {"/c_set", {64, 1}, "dspmount: control index: dspmount, 83\n"},
      {"/c_set", {-1, 1}, "dspmount: control index: dspmount, 83\n"},
      {"/b_alloc", {0, 100, 1}, "b_alloc: 0, 100, 1\n"},
      {"/b_alloc", {7, 1, 1}, "b_alloc: 7, 1, 1\n"},
      {"/b_alloc", {0, 100, 2}, "dspmount: buffer not single channel...: dspmount, 97\n"},
      {"/b_alloc", {8, 100, 1}, "dspmount: buffer index: dspmount, 93\n"},
      // The index is tested before the channel count.
      {"/b_alloc", {8, 100, 2}, "dspmount: buffer index: dspmount, 93\n"},
      {"/b_alloc", {-1, 100, 1}, "dspmount: buffer index: dspmount, 93\n"},
      {"/b_alloc", {0, 0, 1}, "dspmount: b_alloc: 0 frames is outside 1 .. 268435456; buffer 0 unchanged\n"},
      {"/b_alloc", {0, -5, 1}, "dspmount: b_alloc: -5 frames is outside 1 .. 268435456; buffer 0 unchanged\n"},
      {"/b_alloc", {0, 268435457, 1},
       "dspmount: b_alloc: 268435457 frames is outside 1 .. 268435456; buffer 0 unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    if (std::string(c.path) == "/c_set")
      lo_send(osc_, c.path, "if", static_cast<int>(c.args[0]), static_cast<float>(c.args[1]));
    else
      lo_send(osc_, c.path, "iii", static_cast<int>(c.args[0]), static_cast<int>(c.args[1]),
              static_cast<int>(c.args[2]));
    expect_reply(c.reply);
  }
}

// The readiness line is the moment a script may go on: the connections are
// made and the very next message is answered, without any polling.
TEST_F(Dspmount, ReadyLineComesOnceMessagesAreTaken) {
  std::vector<std::string> argv{testsupport::bin_path("dspmount"), "-c", "2"};
  dsp_ = std::make_unique<Spawned>(argv, env({"DSPMOUNT_CONNECT_TO=system:playback_%d"}));
  ASSERT_NE(dsp_->wait_err(ready_line(2), 20.0), std::string::npos) << dsp_->err();
  lo_send(osc_, "/c_set", "if", 0, 0.5f);
  EXPECT_EQ(probe_->connections("dspmount:out_2"), std::vector<std::string>{"system:playback_2"});
  expect_reply("c_set: 0, 0.500000\n");
  // Nothing else is said before it.
  EXPECT_EQ(dsp_->err().find(ready_line(2)), 0u) << dsp_->err();
}

// A message no method takes gets one line saying why; one a method takes,
// after liblo's usual coercion of numbers or through a wildcard, gets none.
TEST_F(Dspmount, UnmatchedMessagesAreReported) {
  start();
  struct Case {
    const char* path;
    const char* types;
    std::vector<double> numbers;
    const char* reply;
  };
  const Case cases[] = {
      {"/c_set", "i", {0}, "dspmount: /c_set takes type tags \"if\", not \"i\"; message ignored\n"},
      {"/c_set", "ifi", {0, 1, 2}, "dspmount: /c_set takes type tags \"if\", not \"ifi\"; message ignored\n"},
      {"/b_alloc", "ii", {0, 100}, "dspmount: /b_alloc takes type tags \"iii\", not \"ii\"; message ignored\n"},
      {"/g_load", "i", {3}, "dspmount: /g_load takes type tags \"s\", not \"i\"; message ignored\n"},
      {"/g_unload", "f", {1}, "dspmount: /g_unload takes type tags \"\", not \"f\"; message ignored\n"},
      {"/c_se?", "i", {0}, "dspmount: /c_set takes type tags \"if\", not \"i\"; message ignored\n"},
      {"/volume", "f", {0.5}, "dspmount: unknown OSC path /volume (type tags \"f\"); message ignored\n"},
      {"/c_set/x", "if", {0, 1}, "dspmount: unknown OSC path /c_set/x (type tags \"if\"); message ignored\n"},
      {"/x*", "", {}, "dspmount: unknown OSC path /x* (type tags \"\"); message ignored\n"},
      {"/c_set", "ii", {1, 2}, "c_set: 1, 2.000000\n"},
      {"/c_set", "id", {2, 0.25}, "c_set: 2, 0.250000\n"},
      {"/g_unloa?", "", {}, "g_unload\n"},
      {"/b_alloc", "iii", {0, 10, 1}, "b_alloc: 0, 10, 1\n"},
  };
  int reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.types);
    send(c.path, c.types, c.numbers);
    expect_reply(c.reply);
    if (std::string(c.reply).find("message ignored") != std::string::npos) ++reported;
  }
  // A taken message followed by a report would show up as one report too many.
  lo_send(osc_, "/c_set", "if", 3, 1.0f);
  expect_reply("c_set: 3, 1.000000\n");
  size_t count = 0;
  for (size_t at = dsp_->err().find("message ignored"); at != std::string::npos;
       at = dsp_->err().find("message ignored", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<size_t>(reported)) << dsp_->err();
}

// A control that is not a finite number is refused and the old value stays:
// the gain module keeps scaling by it and no NaN reaches the JACK graph.
TEST_F(Dspmount, NonFiniteControlValuesAreRefused) {
  start({"-c", "1"}, {}, 1);
  const std::vector<float> signal = ramp();
  attach_tester(signal);
  load_gain_at_half();

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* types;
    double value;
    const char* shown;
  };
  const Case cases[] = {{"if", nan, "nan"}, {"if", inf, "inf"}, {"if", -inf, "-inf"},
                        // A double is coerced to float first: 1e300 becomes inf.
                        {"id", nan, "nan"}, {"id", 1e300, "inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.types) + " " + c.shown);
    send("/c_set", c.types, {0, c.value});
    expect_reply(std::string("dspmount: c_set: ") + c.shown +
                 " for control 0 is not a finite number; it stays 0.500000\n");
  }
  // Out of range is still reported as such, whatever the value.
  send("/c_set", "if", {64, nan});
  expect_reply("dspmount: control index: dspmount, 83\n");

  ASSERT_NO_FATAL_FAILURE(expect_ramp_halved(signal));
  EXPECT_EQ(dsp_->err().find("c_set: 0, nan"), std::string::npos) << dsp_->err();
}

// The example gain module, end to end: signal in, scaled signal out.
TEST_F(Dspmount, GainModuleScalesTheSignalThroughJack) {
  start({"-c", "2"}, {}, 2);
  const std::vector<float> signal = ramp();
  attach_tester(signal);

  auto silent = [](const std::vector<float>& v) {
    for (float x : v)
      if (x != 0.0f) return false;
    return true;
  };
  EXPECT_TRUE(silent(record())) << "output before any module";

  load_gain_at_half();
  ASSERT_NO_FATAL_FAILURE(expect_ramp_halved(signal));

  lo_send(osc_, "/g_unload", "");
  expect_reply("g_unload\n");
  EXPECT_TRUE(silent(record())) << "output after unloading";
}

// A second allocation keeps the first samples and changes the length; the
// probe module writes i + 1 into sample i and shows length and samples.
TEST_F(Dspmount, ReallocatedBufferKeepsItsFirstSamples) {
  start({"-c", "1"}, {}, 1);
  attach_tester({});
  lo_send(osc_, "/b_alloc", "iii", 0, 100, 1);
  expect_reply("b_alloc: 0, 100, 1\n");
  std::string probe = kModules + "/bufprobe.so";
  lo_send(osc_, "/g_load", "s", probe.c_str());
  expect_reply("g_load: ");
  lo_send(osc_, "/c_set", "if", 0, 1.0f);
  expect_reply("c_set: 0, 1.000000\n");
  tester_->wait_cycles(2);
  lo_send(osc_, "/c_set", "if", 0, 0.0f);
  expect_reply("c_set: 0, 0.000000\n");

  struct Step {
    int frames;
    int filled;  // samples still holding i + 1
  };
  for (const Step s : {Step{50, 50}, Step{200, 50}, Step{30, 30}}) {
    SCOPED_TRACE(s.frames);
    lo_send(osc_, "/b_alloc", "iii", 0, s.frames, 1);
    expect_reply("b_alloc: 0, " + std::to_string(s.frames) + ", 1\n");
    tester_->wait_cycles(2);
    std::vector<float> got = record();
    ASSERT_GE(got.size(), 256u);
    EXPECT_EQ(got[0], static_cast<float>(s.frames));
    for (int i = 0; i < 255; ++i) {
      // Beyond the kept samples a grown buffer reads zero, then the output is silent.
      const float want = i < s.filled ? static_cast<float>(i + 1) : 0.0f;
      ASSERT_EQ(got[1 + i], want) << "sample " << i;
    }
  }
}

TEST_F(Dspmount, ModulesThatCannotRunAreRefused) {
  start();
  struct Case {
    std::string path;
    std::string report;
    std::string must_not_run;
  };
  const Case cases[] = {
      {kModules + "/missing.so", "missing.so: cannot open shared object file: No such file or directory: dspmount, 56\n",
       ""},
      {kModules + "/noentry.so", "dspmount: g_load: " + kModules + "/noentry.so does not export dsp_step; module refused\n",
       "noentry:"},
      {kModules + "/unresolved.so", "unresolved.so: undefined symbol: sillage_missing_function: dspmount, 56\n",
       "unresolved:"},
      {kModules + "/hugestate.so", "dspmount: g_load: cannot allocate 4611686018427387904 bytes of module state; module refused\n",
       "hugestate:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    lo_send(osc_, "/g_load", "s", c.path.c_str());
    expect_reply(c.report);
    // Nothing is loaded afterwards: unloading just confirms.
    lo_send(osc_, "/g_unload", "");
    expect_reply("g_unload\n");
    if (!c.must_not_run.empty()) {
      EXPECT_EQ(dsp_->err().find(c.must_not_run), std::string::npos) << dsp_->err();
    }
  }
  EXPECT_EQ(dsp_->err().find("\ng_load: "), std::string::npos) << dsp_->err();
}

// Unloading twice releases the state once (the sanitizer build would catch
// a second free); loading over a loaded module replaces it.
TEST_F(Dspmount, UnloadTwiceAndReload) {
  start();
  for (int i = 0; i < 2; ++i) {
    lo_send(osc_, "/g_load", "s", kGain.c_str());
    expect_reply("g_load: " + kGain + "\n");
  }
  lo_send(osc_, "/g_unload", "");
  expect_reply("g_unload\n");
  lo_send(osc_, "/g_unload", "");
  expect_reply("g_unload\n");
}

TEST_F(Dspmount, EnvironmentPatternsConnectPorts) {
  struct Case {
    const char* to;    // null: unset
    const char* from;
    int channels;
    std::vector<std::string> out_1, out_2, in_1, in_2;  // expected connections
    std::vector<std::string> reports;
  };
  const std::string long_pattern(80, 'x');
  const Case cases[] = {
      {nullptr, nullptr, 2, {}, {}, {}, {}, {}},
      {"system:playback_%d", nullptr, 2, {"system:playback_1"}, {"system:playback_2"}, {}, {}, {}},
      {nullptr, "system:capture_%d", 2, {}, {}, {"system:capture_1"}, {"system:capture_2"}, {}},
      // A channel without a partner port is reported and the rest go on.
      {"system:playback_%d", "system:capture_%d", 3, {"system:playback_1"}, {"system:playback_2"},
       {"system:capture_1"}, {"system:capture_2"},
       {"jack_connect() failed: 'dspmount:out_3' -> 'system:playback_3'\njack_connect() failed: unknown reason\n",
        "jack_connect() failed: 'system:capture_3' -> 'dspmount:in_3'\njack_connect() failed: unknown reason\n"}},
      // The second pass asks for the pair the first one made.
      {"dspmount:in_%d", "dspmount:out_%d", 1, {"dspmount:in_1"}, {}, {"dspmount:out_1"}, {},
       {"jack_connect() failed: 'dspmount:out_1' -> 'dspmount:in_1'\njack_connect() failed: connection exists\n"}},
      // Only %d is substituted; anything else stays as written.
      {"system:playback_%s%n%d", nullptr, 1, {}, {}, {}, {},
       {"jack_connect() failed: 'dspmount:out_1' -> 'system:playback_%s%n1'\n"}},
      // Names are cut to 63 characters.
      {long_pattern.c_str(), nullptr, 1, {}, {}, {}, {},
       {"jack_connect() failed: 'dspmount:out_1' -> '" + std::string(63, 'x') + "'\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.to ? c.to : "-") + " / " + (c.from ? c.from : "-"));
    std::vector<std::string> extra;
    if (c.to) extra.push_back(std::string("DSPMOUNT_CONNECT_TO=") + c.to);
    if (c.from) extra.push_back(std::string("DSPMOUNT_CONNECT_FROM=") + c.from);
    cursor_ = 0;
    start({"-c", std::to_string(c.channels)}, extra, c.channels);
    for (const auto& r : c.reports) expect_reply(r);
    // Connections are made right after activation: a round trip through
    // the OSC thread is not enough to be sure, so poll briefly.
    auto conns = [&](const char* port) { return probe_->connections(std::string("dspmount:") + port); };
    for (int tries = 0; tries < 200; ++tries) {
      if (conns("out_1") == c.out_1 && (c.channels < 2 || conns("in_2") == c.in_2)) break;
      usleep(10000);
    }
    EXPECT_EQ(conns("out_1"), c.out_1);
    EXPECT_EQ(conns("in_1"), c.in_1);
    if (c.channels >= 2) {
      EXPECT_EQ(conns("out_2"), c.out_2);
      EXPECT_EQ(conns("in_2"), c.in_2);
    }
    if (c.reports.empty()) {
      EXPECT_EQ(dsp_->err().find("jack_connect"), std::string::npos) << dsp_->err();
    }
    lo_send(osc_, "/quit", "");
    EXPECT_EQ(dsp_->wait(10.0), 0) << dsp_->err();
  }
}

// With "dspmount" taken the server picks another client name; the patterns
// must connect the ports under the name it reports.
TEST_F(Dspmount, PatternsUseTheClientNameTheServerReports) {
  TestClient squatter(server_.name(), "dspmount");
  ASSERT_TRUE(squatter.ok());
  std::vector<std::string> argv{testsupport::bin_path("dspmount"), "-c", "1"};
  dsp_ = std::make_unique<Spawned>(argv, env({"DSPMOUNT_CONNECT_TO=system:playback_%d"}));
  std::string port;
  for (int tries = 0; tries < 1000 && port.empty(); ++tries) {
    auto found = probe_->ports("^dspmount-.*:out_1$");
    if (!found.empty()) port = found[0];
    else usleep(10000);
  }
  ASSERT_FALSE(port.empty()) << dsp_->err();
  std::vector<std::string> conns;
  for (int tries = 0; tries < 200 && conns.empty(); ++tries) {
    conns = probe_->connections(port);
    if (conns.empty()) usleep(10000);
  }
  EXPECT_EQ(conns, std::vector<std::string>{"system:playback_1"}) << port;
  EXPECT_EQ(dsp_->err().find("jack_connect"), std::string::npos) << dsp_->err();
}

TEST_F(Dspmount, OscPortAlreadyTakenStopsTheProgram) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(57190);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port 57190 is busy";
  std::vector<std::string> argv{testsupport::bin_path("dspmount")};
  Spawned p(argv, env());
  EXPECT_EQ(p.wait(20.0), 1) << p.err();
  EXPECT_NE(p.err().find("dspmount: error "), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("dspmount: UDP port 57190 is already in use"), std::string::npos) << p.err();
  close(fd);
  EXPECT_TRUE(probe_->wait_no_ports("^dspmount"));
}

// More ports than the server has room for: a fatal start-up error.
TEST_F(Dspmount, PortRegistrationFailureIsFatal) {
  Spawned p({testsupport::bin_path("dspmount"), "-c", "512"}, env());
  EXPECT_EQ(p.wait(20.0), 1) << p.err();
  EXPECT_NE(p.err().find("jack_port_register() failed\n"), std::string::npos) << p.err();
  EXPECT_TRUE(probe_->wait_no_ports("^dspmount"));
}

// Another machine, as far as dspmount can tell: a network namespace of the
// test's own whose loopback device also carries 10.99.0.1. Only the calling
// thread enters it, so the programs it starts run inside it while the JACK
// server (reached through files) stays shared; the destructor brings the
// thread back to the machine's own namespace.
class OtherMachine {
 public:
  static constexpr const char* kAddress = "10.99.0.1";

  OtherMachine() {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      why_ = std::string("cannot open this thread's network namespace: ") + strerror(errno);
      return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
      permitted_ = errno != EPERM;
      why_ = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
      return;
    }
    entered_ = true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    ifreq alias{};
    snprintf(alias.ifr_name, sizeof alias.ifr_name, "lo:1");
    auto* sin = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, kAddress, &sin->sin_addr);
    up = up && ioctl(fd, SIOCSIFADDR, &alias) == 0;
    inet_pton(AF_INET, "255.255.255.255", &sin->sin_addr);
    up = up && ioctl(fd, SIOCSIFNETMASK, &alias) == 0;
    if (fd >= 0) close(fd);
    if (!up) why_ = std::string("cannot set up the namespace's loopback device: ") + strerror(errno);
    ok_ = up;
  }

  ~OtherMachine() {
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot return to the machine's network namespace";
    }
    if (home_ >= 0) close(home_);
  }

  bool ok() const { return ok_; }
  // False when this process may not make namespaces at all (no privilege).
  bool permitted() const { return permitted_; }
  const std::string& why() const { return why_; }

 private:
  int home_ = -1;
  bool entered_ = false;
  bool ok_ = false;
  bool permitted_ = true;
  std::string why_;
};

// How an OSC message travels: alone, or inside a bundle run at once, inside
// a bundle inside a bundle, or inside a bundle timed a little ahead.
enum class Wrap { kPlain, kImmediate, kNested, kTimed };

const double kBundleDelay = 0.3;

// The datagram carrying message `m` (which it consumes) at `path`.
std::string datagram(const std::string& path, lo_message m, Wrap wrap) {
  size_t size = 0;
  void* bytes = nullptr;
  if (wrap == Wrap::kPlain) {
    bytes = lo_message_serialise(m, path.c_str(), nullptr, &size);
    lo_message_free(m);
  } else {
    lo_timetag when = LO_TT_IMMEDIATE;
    if (wrap == Wrap::kTimed) {
      lo_timetag_now(&when);
      const uint64_t frac = when.frac + static_cast<uint64_t>(kBundleDelay * 4294967296.0);
      when.sec += static_cast<uint32_t>(frac >> 32);
      when.frac = static_cast<uint32_t>(frac);
    }
    lo_bundle inner = lo_bundle_new(when);
    lo_bundle_add_message(inner, path.c_str(), m);  // the bundle now owns m
    lo_bundle outer = inner;
    if (wrap == Wrap::kNested) {
      outer = lo_bundle_new(LO_TT_IMMEDIATE);
      lo_bundle_add_bundle(outer, inner);
    }
    bytes = lo_bundle_serialise(outer, nullptr, &size);
    lo_bundle_free_recursive(outer);
  }
  std::string d(static_cast<const char*>(bytes), size);
  free(bytes);
  return d;
}

lo_message load_message(const std::string& module) {
  lo_message m = lo_message_new();
  lo_message_add_string(m, module.c_str());
  return m;
}

lo_message c_set_message(int index, float value) {
  lo_message m = lo_message_new();
  lo_message_add_int32(m, index);
  lo_message_add_float(m, value);
  return m;
}

// Sends a datagram to port 57190 of `from` from a socket bound to `from`:
// it stays inside the namespace, and its sender is `from`.
bool send_from(const std::string& from, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  addr.sin_port = htons(57190);
  ok = ok && sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
                 static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

std::string ignored(const std::string& path, const std::string& from) {
  return "dspmount: ignored " + path + " from non-local sender " + from + " (set DSPMOUNT_ALLOW_REMOTE=1 to accept)\n";
}

// Only the machine itself may load a module, whatever form the request takes.
// The sender is judged on the datagram that carried the request: a timed
// bundle from elsewhere must not pass because local traffic came in before
// its time, nor a local one fail because remote traffic did.
TEST_F(Dspmount, OnlyLocalSendersUnlessAllowed) {
  OtherMachine other;
  if (!other.permitted()) GTEST_SKIP() << other.why();
  ASSERT_TRUE(other.ok()) << other.why();
  const std::string local = "127.0.0.1", remote = OtherMachine::kAddress;
  struct Case {
    const char* what;
    std::string from;
    std::string path;
    Wrap wrap;
    std::string between;  // who sends a /c_set right after the request ("" nobody)
    bool allow_remote;
    bool loads;
  };
  const Case cases[] = {
      {"local", local, "/g_load", Wrap::kPlain, "", false, true},
      {"local wildcard", local, "/g_lo?d", Wrap::kPlain, "", false, true},
      {"local timed bundle, remote traffic before its time", local, "/g_load", Wrap::kTimed, remote, false, true},
      {"remote", remote, "/g_load", Wrap::kPlain, "", false, false},
      // liblo hands a wildcard path to every method it matches, whatever an
      // earlier method returned.
      {"remote wildcard", remote, "/g_lo?d", Wrap::kPlain, "", false, false},
      {"remote immediate bundle", remote, "/g_load", Wrap::kImmediate, "", false, false},
      {"remote nested bundle", remote, "/g_load", Wrap::kNested, "", false, false},
      {"remote timed bundle, local traffic before its time", remote, "/g_load", Wrap::kTimed, local, false, false},
      {"remote, allowed", remote, "/g_load", Wrap::kPlain, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cursor_ = 0;
    start({}, c.allow_remote ? std::vector<std::string>{"DSPMOUNT_ALLOW_REMOTE=1"} : std::vector<std::string>{});
    ASSERT_TRUE(send_from(c.from, datagram(c.path, load_message(kGain), c.wrap)));
    // The replies to the request and to the message sent after it may come
    // in either order (a timed bundle runs on arrival): each is looked for
    // from the start.
    if (!c.between.empty()) {
      ASSERT_TRUE(send_from(c.between, datagram("/c_set", c_set_message(1, 0.5f), Wrap::kPlain)));
      const std::string reply = c.between == local ? "c_set: 1, 0.500000\n" : ignored("/c_set", c.between);
      EXPECT_NE(dsp_->wait_err(reply, 10.0), std::string::npos) << dsp_->err();
    }
    if (c.loads) {
      EXPECT_NE(dsp_->wait_err("g_load: " + kGain + "\n", 10.0), std::string::npos) << dsp_->err();
    } else {
      EXPECT_NE(dsp_->wait_err(ignored(c.path, c.from), 10.0), std::string::npos) << dsp_->err();
      if (c.wrap == Wrap::kTimed) usleep(static_cast<useconds_t>(2 * kBundleDelay * 1e6));
      // Handled in order: once a later local request is answered, the refused
      // one can no longer run.
      ASSERT_TRUE(send_from(local, datagram("/c_set", c_set_message(2, 0.25f), Wrap::kPlain)));
      expect_reply("c_set: 2, 0.250000\n");
      EXPECT_EQ(dsp_->err().find("g_load: "), std::string::npos) << dsp_->err();
    }
    ASSERT_TRUE(send_from(local, datagram("/quit", lo_message_new(), Wrap::kPlain)));
    EXPECT_EQ(dsp_->wait(10.0), 0) << dsp_->err();
  }
}

// Loads, unloads and resizes buffers in a loop while audio runs and the
// probe module writes every sample of buffer 0 each cycle. Under the
// sanitizer build any use of a freed block or a stale length aborts dspmount.
TEST_F(Dspmount, StressLoadUnloadAndResizeWhileRunning) {
  start({"-c", "2", "-b", "2"}, {}, 2);
  std::vector<float> noise(777);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& x : noise) x = u(rng);
  attach_tester(noise);
  const std::string probe = kModules + "/bufprobe.so";
  std::uniform_int_distribution<int> frames(1, 5000);
  lo_send(osc_, "/c_set", "if", 0, 1.0f);
  expect_reply("c_set: 0, 1.000000\n");
  // Keeps each cycle inside the module long enough that requests often
  // arrive while it runs.
  lo_send(osc_, "/c_set", "if", 1, 200.0f);
  expect_reply("c_set: 1, 200.000000\n");
  for (int round = 0; round < 150; ++round) {
    const std::string& module = round % 3 == 2 ? kGain : probe;
    lo_send(osc_, "/g_load", "s", module.c_str());
    const int f0 = frames(rng), f1 = frames(rng);
    lo_send(osc_, "/b_alloc", "iii", 0, f0, 1);
    lo_send(osc_, "/b_alloc", "iii", 1, f1, 1);
    if (round % 5 == 4) lo_send(osc_, "/g_unload", "");
    lo_send(osc_, "/b_alloc", "iii", 0, frames(rng), 1);
    // Keep the datagram queue short: wait for this round's last reply.
    lo_send(osc_, "/c_set", "if", 2, static_cast<float>(round));
    expect_reply("c_set: 2, " + std::to_string(round) + ".000000\n");
  }
  EXPECT_EQ(dsp_->err().find("refused"), std::string::npos) << dsp_->err();
  EXPECT_EQ(dsp_->err().find("audio thread"), std::string::npos) << dsp_->err();
  EXPECT_TRUE(dsp_->running());
}

// JACK going away under dspmount ends the run with a line saying so and
// status 1, never a signal: the server stopped, or the client thrown out
// because a module's dsp_step overran its cycle (on a server of its own
// with a short client timeout).
TEST_F(Dspmount, LosingJackEndsTheRunWithAMessage) {
  enum class How { kServerStops, kModuleStalls };
  struct Case {
    const char* what;
    How how;
    const char* message;
  };
  const Case cases[] = {
      {"server stops", How::kServerStops, "dspmount: JACK server went away\n"},
      {"module sleeps in dsp_step", How::kModuleStalls,
       "dspmount: JACK dropped this client: a cycle took too long (zombified)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<JackServer> strict;
    if (c.how != How::kServerStops) {
      strict = std::make_unique<JackServer>(48000, 256, 200);
      ASSERT_TRUE(strict->ok()) << strict->log();
    }
    dsp_ = std::make_unique<Spawned>(std::vector<std::string>{testsupport::bin_path("dspmount"), "-c", "1"},
                                     env({}, strict.get()));
    cursor_ = 0;
    ASSERT_NE(dsp_->wait_err(ready_line(1), 20.0), std::string::npos) << dsp_->err();
    switch (c.how) {
      case How::kServerStops:
        probe_.reset();  // a client of a stopped server would get SIGPIPE here
        server_.stop();
        break;
      case How::kModuleStalls: {
        const std::string stall = kModules + "/stall.so";
        lo_send(osc_, "/g_load", "s", stall.c_str());
        expect_reply("g_load: " + stall + "\n");
        lo_send(osc_, "/c_set", "if", 0, 1.0f);
        break;
      }
    }
    EXPECT_EQ(dsp_->wait(20.0), 1) << dsp_->err() << (strict ? strict->log() : server_.log());
    expect_reply(c.message);
  }
}

// What a sender put in a path or type tags reaches the terminal with its
// control bytes escaped and cut to 80 characters: no escape sequence, and
// no flood from a datagram of 60 KB.
TEST_F(Dspmount, SendersTextIsEscapedAndCut) {
  OtherMachine other;  // for the line about a non-local sender; left out where namespaces cannot be made
  const bool remote = other.permitted() && other.ok();
  start();
  const std::string hostile = "/\x1b]0;title\x07\x1b[2J\x7f\xc2\x9b" "caf\xc3\xa9\xff\\";
  const std::string shown_hostile = "/\\x1b]0;title\\x07\\x1b[2J\\x7f\\xc2\\x9bcaf\xc3\xa9\\xff\\\\";
  const std::string huge = "/" + std::string(60000, 'p');
  const std::string shown_huge = "/" + std::string(79, 'p') + "\u2026";
  struct Case {
    std::string path, types, reply;
  };
  const Case cases[] = {
      {hostile, "f", "dspmount: unknown OSC path " + shown_hostile + " (type tags \"f\"); message ignored\n"},
      {huge, "f", "dspmount: unknown OSC path " + shown_huge + " (type tags \"f\"); message ignored\n"},
      // Type tags are the sender's too (liblo takes 'm' and 'c' but no method here does).
      {"/c_set", std::string(100, 'c'),
       "dspmount: /c_set takes type tags \"if\", not \"" + std::string(80, 'c') + "\u2026\"; message ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<double> numbers(c.types.size(), 65);
    send(c.path, c.types, numbers);
    expect_reply(c.reply);
  }
  if (remote) {
    ASSERT_TRUE(send_from(OtherMachine::kAddress, datagram(hostile, lo_message_new(), Wrap::kPlain)));
    expect_reply(ignored(shown_hostile, OtherMachine::kAddress));
    ASSERT_TRUE(send_from(OtherMachine::kAddress, datagram(huge, lo_message_new(), Wrap::kPlain)));
    expect_reply(ignored(shown_huge, OtherMachine::kAddress));
  }
  const std::string err = dsp_->err();
  EXPECT_LT(err.size(), 2000u);
  for (char ch : err) {
    const unsigned char b = static_cast<unsigned char>(ch);
    EXPECT_TRUE(b >= 0x20 ? b != 0x7f : b == '\n') << "byte " << int(b) << " in:\n" << err;
  }
}

}  // namespace
