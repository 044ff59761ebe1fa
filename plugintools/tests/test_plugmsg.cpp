// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// plugmsg against a liblo receiver on loopback that records what arrives.
#include <gtest/gtest.h>

#include <lo/lo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"

using testsupport::bin_path;
using testsupport::run;

namespace {

// One OSC message as it reached the receiver: its path, its type tags, and its arguments rendered
// as text so that each test can compare plain strings.
struct Received {
  std::string path, types, args;  // args as "1 0.1" etc.
};

// Listens on loopback on a port liblo chooses and records every message that arrives; tests build
// URLs from url() and collect what arrived with drain() after each plugmsg run.
class Receiver {
 public:
  Receiver() {
    // Passing a null port lets liblo pick a free UDP port, so parallel test runs do not collide.
    server_ = lo_server_new(nullptr, nullptr);
    // A null path and a null typespec match any message, so every arrival goes to record with this
    // object as its user data.
    lo_server_add_method(server_, nullptr, nullptr, &Receiver::record, this);
    // The port is kept as text because it is spliced into URLs and into the expected "sending ..."
    // lines.
    port_ = std::to_string(lo_server_get_port(server_));
  }
  ~Receiver() { lo_server_free(server_); }
  std::string url(const std::string& path) const { return "osc.udp://127.0.0.1:" + port_ + path; }
  const std::string& port() const { return port_; }
  // Everything that arrived; plugmsg has exited, so it is already queued.
  std::vector<Received> drain() {
    // Each call handles one queued message and returns a positive byte count; the loop stops at
    // the first 200 ms wait that finds nothing, so every drain costs at least that long.
    while (lo_server_recv_noblock(server_, 200) > 0) {}
    // Hands the collected records to the caller.
    return std::move(got_);
  }

 private:
  // Returning 0 tells liblo the message was handled. Each argument is formatted by its type tag
  // and joined into r.args.
  static int record(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                    void* self) {
    Received r{path, types, ""};
    for (int i = 0; i < argc; ++i) {
      // liblo's argument pointers need not be aligned for the union.
      const char* raw = reinterpret_cast<const char*>(argv[i]);
      char buf[64];
      std::int32_t iv;
      float fv;
      switch (types[i]) {
        // Floats use %.9g, enough digits to show the exact float: 0.1f prints as 0.100000001,
        // which is what the "-c ... 1 0.1" case expects.
        case 'i': std::memcpy(&iv, raw, 4); snprintf(buf, sizeof buf, "%d", iv); break;
        case 'f': std::memcpy(&fv, raw, 4); snprintf(buf, sizeof buf, "%.9g", fv); break;
        // A MIDI argument is four raw bytes printed as hex in order, so 0 144 60 64 becomes
        // "00903c40".
        case 'm':
          snprintf(buf, sizeof buf, "%02x%02x%02x%02x", std::uint8_t(raw[0]), std::uint8_t(raw[1]),
                   std::uint8_t(raw[2]), std::uint8_t(raw[3]));
          break;
        // Strings longer than 63 characters are cut to fit buf.
        case 's': snprintf(buf, sizeof buf, "%s", raw); break;
        // Any other type tag records "?", so an unexpected type shows up as a mismatch.
        default: snprintf(buf, sizeof buf, "?");
      }
      // Arguments are separated by single spaces with none in front, e.g. "3 0.5".
      r.args += (i ? " " : "") + std::string(buf);
    }
    // self is the Receiver registered in the constructor.
    static_cast<Receiver*>(self)->got_.push_back(r);
    return 0;
  }
  lo_server server_;
  std::string port_;
  std::vector<Received> got_;
};

// Puts the plugmsg binary path in front as argv[0].
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), bin_path("plugmsg"));
  return args;
}

}  // namespace

struct SendCase {
  std::vector<std::string> args;  // "URL" stands for the receiver's URL with path /dssi/test.1
  std::string printed;            // after "sending osc.udp://127.0.0.1:<port>"
  Received received;
};

// Every case runs against the same receiver and must exit 0, print exactly one "sending" line,
// leave stderr empty and deliver exactly one message.
TEST(Plugmsg, SendsEachMessageKindAndPrintsIt) {
  // The printed form shows floats with six decimals while the received form shows the float's own
  // value. "abc" is expected to become 0 and "7x" 7. Missing MIDI bytes are expected as zeros, and
  // 300 is expected as 0x2c, that is 300 - 256 = 44.
  const std::vector<SendCase> cases = {
      {{"URL", "3", "0.5"}, "/dssi/test.1 3 0.500000", {"/dssi/test.1", "if", "3 0.5"}},
      {{"-c", "URL", "1", "0.1"}, "/dssi/test.1/control 1 0.100000",
       {"/dssi/test.1/control", "if", "1 0.100000001"}},
      {{"-ch", "URL", "2", "-1"}, "/dssi/test.1/control 2 -1.000000",
       {"/dssi/test.1/control", "if", "2 -1"}},
      {{"-c", "URL", "abc", "7x"}, "/dssi/test.1/control 0 7.000000",
       {"/dssi/test.1/control", "if", "0 7"}},
      {{"-p", "URL", "0", "7"}, "/dssi/test.1/program 0 7", {"/dssi/test.1/program", "ii", "0 7"}},
      {{"-m", "URL", "0", "144", "60", "64"}, "/dssi/test.1/midi [00 90 3c 40]",
       {"/dssi/test.1/midi", "m", "00903c40"}},
      {{"-m", "URL", "0", "144"}, "/dssi/test.1/midi [00 90 00 00]",
       {"/dssi/test.1/midi", "m", "00900000"}},
      {{"-m", "URL", "0", "300", "60"}, "/dssi/test.1/midi [00 2c 3c 00]",
       {"/dssi/test.1/midi", "m", "002c3c00"}},
      {{"-C", "URL", "load", "/tmp/patches.pat"},
       "/dssi/test.1/configure \"load\" \"/tmp/patches.pat\"",
       {"/dssi/test.1/configure", "ss", "load /tmp/patches.pat"}},
      {{"-s", "URL"}, "/dssi/test.1/show", {"/dssi/test.1/show", "", ""}},
      {{"-h", "URL"}, "/dssi/test.1/hide", {"/dssi/test.1/hide", "", ""}},
      {{"-q", "URL"}, "/dssi/test.1/quit", {"/dssi/test.1/quit", "", ""}},
      {{"-e", "URL"}, "/dssi/test.1/exiting", {"/dssi/test.1/exiting", "", ""}},
  };
  // One receiver serves all cases; draining after each run keeps the messages of different cases
  // apart.
  Receiver rx;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // "URL" is only a placeholder in the table; it is swapped for the receiver's real URL here.
    for (auto& a : args)
      if (a == "URL") a = rx.url("/dssi/test.1");
    // The first argument, the option or else the URL, tells failing cases apart.
    SCOPED_TRACE(args[0]);
    auto r = run(with_program(args));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The printed path follows the port with no separator because the URL path already begins with
    // '/'.
    EXPECT_EQ(r.out, "sending osc.udp://127.0.0.1:" + rx.port() + c.printed + "\n");
    EXPECT_EQ(r.err, "");
    auto got = rx.drain();
    // ASSERT stops this case here, so got[0] is never read when nothing arrived.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, c.received.path);
    EXPECT_EQ(got[0].types, c.received.types);
    EXPECT_EQ(got[0].args, c.received.args);
  }
}

// With no arguments the usage text goes to stderr, names the program by argv[0] exactly as given,
// and the status is 1.
TEST(Plugmsg, UsageText) {
  auto r = run({bin_path("plugmsg")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  const std::string p = bin_path("plugmsg");
  EXPECT_EQ(r.err,
            "usage: " + p + " <option> <OSC URL> <values>\n\n"
            "example OSC URLs:\n\n"
            "  osc.udp://localhost:19383/dssi/test.1\n"
            "  osc.udp://studio.example.net:10886/dssi/example_plugins.so/reverb/chan00\n\n"
            "example 'control' message (set control port 1 to 0.1):\n\n"
            "  plugmsg -c <OSC URL> 1 0.1\n\n"
            "example 'program' message (select bank 0 program number 7):\n\n"
            "  plugmsg -p <OSC URL> 0 7\n\n"
            "example 'midi' message (send a note on, middle C, velocity 64):\n\n"
            "  plugmsg -m <OSC URL> 0 144 60 64\n\n"
            "example 'configure' message (send key 'load' and value '/tmp/patches.pat'):\n\n"
            "  plugmsg -C <OSC URL> load /tmp/patches.pat\n\n"
            "messages requiring no additional arguments:\n\n"
            "  plugmsg -s <OSC URL>      (send 'show' message)\n"
            "  plugmsg -h <OSC URL>      (send 'hide' message)\n"
            "  plugmsg -q <OSC URL>      (send 'quit' message)\n"
            "  plugmsg -e <OSC URL>      (send 'exiting' message)\n");
}

// Each malformed command line must fail with status 1, print usage on stderr and send no message
// at all.
TEST(Plugmsg, ArgumentErrorsPrintUsageAndSendNothing) {
  Receiver rx;
  const std::string url = rx.url("/dssi/test.1");
  const std::vector<std::vector<std::string>> cases = {
      {url},
      {"-x", url},
      {"-", url},
      {"-s", url, "extra"},
      {url, "1", "2", "3"},  // no option takes exactly two values
      {"-c", url, "1"},
      {"-p", url, "1", "2", "3"},
      {"-m", url, "1"},
      {"-m", url, "1", "2", "3", "4", "5"},
      {"-C", url, "key"},
      {"-s", "not-a-url"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    auto r = run(with_program(args));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
    // Draining after each case also shows that no message slipped out before the refusal.
    EXPECT_TRUE(rx.drain().empty());
  }
  // Programs called through a path ending in a slash name themselves whole.
  auto r = run({"/bin/bash", "-c", "exec -a ./tools/ \"$0\"", bin_path("plugmsg")});
  // exec -a sets argv[0] to "./tools/"; the whole string, trailing slash included, must appear
  // both in the usage line and in the examples.
  EXPECT_NE(r.err.find("usage: ./tools/ <option>"), std::string::npos);
  EXPECT_NE(r.err.find("  ./tools/ -c <OSC URL> 1 0.1"), std::string::npos);
}

TEST(Plugmsg, PathsLongerThanTheBufferAreRefusedNotCut) {
  Receiver rx;
  // "/control" adds 8 characters: 247 + 8 = 255 fits, one more does not.
  const std::string fits = "/" + std::string(246, 'p');
  // The path is 247 characters long, and the "/control" that plugmsg appends brings it to exactly
  // 255.
  auto r = run(with_program({"-c", rx.url(fits), "1", "1"}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  auto got = rx.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, fits + "/control");

  // One more character makes 248 + 8 = 256, which must be refused rather than cut short.
  const std::string too_long = fits + "p";
  r = run(with_program({"-c", rx.url(too_long), "1", "1"}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // The message quotes the full path, suffix included.
  EXPECT_EQ(r.err, "OSC path '" + too_long + "/control' is longer than 255 characters.\n");
  EXPECT_TRUE(rx.drain().empty());
}

TEST(Plugmsg, FailedSendIsReportedWithStatusZero) {
  Receiver rx;
  // A datagram larger than UDP can carry makes the send fail.
  const std::string huge(70000, 'v');
  // A 70000-byte string argument cannot fit in one UDP datagram.
  auto r = run(with_program({"-C", rx.url("/dssi/test.1"), "key", huge}));
  EXPECT_EQ(r.exit_status, 0);
  const std::string sending = "sending osc.udp://127.0.0.1:" + rx.port() +
                              "/dssi/test.1/configure \"key\" \"" + huge + "\"\n";
  // The "sending" line is printed before the send is tried, so it must come first in stdout.
  ASSERT_EQ(r.out.compare(0, sending.size(), sending), 0);
  // liblo's own wording follows the prefix.
  const std::string error = r.out.substr(sending.size());
  // rfind with start 0 succeeds only when the text begins with the prefix.
  EXPECT_EQ(error.rfind("liblo error: ", 0), 0u) << error;
  // Some wording must sit between the prefix and the final newline.
  EXPECT_GT(error.size(), std::string("liblo error: \n").size());
  EXPECT_EQ(error.back(), '\n');
}

// A URL without a path, with text after the port, or with a port that is no
// number from 1 to 65535 is refused before anything is sent: liblo would
// hand back host and port (or the trailing text) as the path, and wrap the
// port around.
TEST(Plugmsg, UrlsWithoutPathOrPortAreRefused) {
  Receiver rx;
  // base ends right after the port, with no path.
  const std::string base = "osc.udp://127.0.0.1:" + rx.port();
  const std::string no_path = "has no OSC path (after the port it must go on with '/')";
  const std::string no_port = "has no port from 1 to 65535";
  struct Case {
    std::string url, why;
  };
  const Case cases[] = {
      {base, no_path},
      {base + "x", no_path},
      {base + "x/dssi", no_path},
      {"osc.udp://127.0.0.1:99999/dssi/test.1", no_port},
      {"osc.udp://127.0.0.1:0/dssi/test.1", no_port},
      {"osc.udp://127.0.0.1/dssi/test.1", "is not an OSC URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = run(with_program({"-s", c.url}));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // stderr must begin with the quoted URL and its reason, and the usage text must follow right
    // after.
    EXPECT_EQ(r.err.rfind("'" + c.url + "' " + c.why + ".\nusage: ", 0), 0u) << r.err;
    EXPECT_TRUE(rx.drain().empty());
  }
}

// Only the long forms: "-h" sends "hide".
TEST(Plugmsg, HelpAndVersion) {
  auto h = run(with_program({"--help"}));
  EXPECT_EQ(h.exit_status, 0);
  // --help prints the usage on stdout and exits 0.
  EXPECT_EQ(h.out.rfind("usage: " + bin_path("plugmsg") + " <option> <OSC URL> <values>\n", 0), 0u) << h.out;
  // The text is the same as the usage printed on stderr when no arguments are given.
  EXPECT_EQ(h.out, run(with_program({})).err);
  EXPECT_EQ(h.err, "");
  auto v = run(with_program({"--version"}));
  EXPECT_EQ(v.exit_status, 0);
  // SILLAGE_VERSION must be defined when the test is compiled.
  EXPECT_EQ(v.out, std::string("plugmsg ") + SILLAGE_VERSION + "\n");
}
