// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// iso-send-check and iso-listen-check, run as built with the libraw1394
// stand-in preloaded: a simulated port whose loop iterations deliver the
// packets and bus resets a test scripts, and a log of every call made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "tempdir.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Runs the two ISO test programs with a preloaded fake libraw1394 and checks what they do. run_iso
// writes the per-iteration script into a temporary directory, points the preloaded library at it
// and at a log file through FAKE1394_* variables, runs the program and reads the log back into an
// IsoRun. The tests compare the logged calls in order. They also compare the program's standard
// error after log_lines strips the line numbers and messages cuts each line down to its text. The
// helpers keep no state; one IsoRun holds the outcome of one run.
const char kSend[] = "iso-send-check";
const char kListen[] = "iso-listen-check";

// Outcome of one run: the process result and the preloaded library's log split into lines.
struct IsoRun {
  RunResult result;
  std::vector<std::string> calls;  // the stand-in's log, one call or packet a line

  int status() const { return result.exit_status; }
  const std::string &err() const { return result.err; }
  // Whole-line match, so every argument in a logged call must match exactly.
  bool called(const std::string &line) const {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }
  // compare clips the compared length to the string's own length, so a line shorter than the
  // prefix simply does not match.
  std::vector<std::string> calls_starting(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const auto &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
    return found;
  }
  // The stand-in's log without per-packet lines: the calls the program made.
  std::vector<std::string> setup_calls() const {
    std::vector<std::string> found;
    for (const auto &c : calls)
      if (c.compare(0, 5, "xmit ") != 0 && c.compare(0, 5, "recv ") != 0) found.push_back(c);
    return found;
  }
};

// A trailing newline yields no empty last element, while empty lines in the middle are kept.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Runs `program` with `args` under the stand-in. `script` has one line per
// loop iteration; `env` adds FAKE1394_* settings.
IsoRun run_iso(const std::string &program, const std::vector<std::string> &args,
               const std::string &script = "", const std::vector<std::string> &env = {}) {
  // The log is read before dir goes out of scope, since both files live in it.
  TempDir dir;
  // The script file is written even when empty, so FAKE1394_SCRIPT always names an existing file.
  testsupport::write_file(dir.file("script"), script);
  RunOptions opts;
  opts.timeout_seconds = 30;
  opts.env = {std::string("LD_PRELOAD=") + FAKE1394_LIB, "FAKE1394_LOG=" + dir.file("log"),
              "FAKE1394_SCRIPT=" + dir.file("script"),
              // The stand-in is loaded ahead of the sanitizer runtime.
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  // Extra settings come after the defaults; a test may pass a setting with an empty value, as the
  // script-driven cases of FailingCallsStopWithTheirStatus do with FAKE1394_FAIL.
  opts.env.insert(opts.env.end(), env.begin(), env.end());
  std::vector<std::string> argv = {testsupport::bin_path(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  IsoRun run;
  run.result = testsupport::run(argv, opts);
  // With no log file, calls stays empty; tests read that as no libraw1394 call having been made.
  if (testsupport::file_exists(dir.file("log")))
    run.calls = split_lines(testsupport::read_file(dir.file("log")));
  return run;
}

// The log lines on standard error ("[level] source:line function(): text"),
// without the line number, which moves with every edit of the source.
std::vector<std::string> log_lines(const std::string &err) {
  std::vector<std::string> found;
  for (const auto &line : split_lines(err)) {
    if (line.empty() || line[0] != '[') continue;
    // For "[4] tests/systemtests/iso-send-check-1:57 main(): verbose level = 6" the first colon
    // follows the source name and the next space follows 57; the kept parts join into "[4]
    // tests/systemtests/iso-send-check-1 main(): verbose level = 6".
    const size_t colon = line.find(':');
    const size_t space = line.find(' ', colon);
    // A line with no colon, no space after it, or nothing between the two is not a log line.
    if (colon == std::string::npos || space == std::string::npos || space == colon + 1) continue;
    const std::string number = line.substr(colon + 1, space - colon - 1);
    // Anything but digits between colon and space means the colon was not the line-number
    // separator, so the line is skipped.
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    // Without "(): " after the number there is no function name, and messages would have nothing
    // to cut at.
    if (line.find("(): ", space) == std::string::npos) continue;
    found.push_back(line.substr(0, colon) + line.substr(space));
  }
  return found;
}

// The texts of the log lines alone.
std::vector<std::string> messages(const std::string &err) {
  std::vector<std::string> found;
  // Every line kept by log_lines contains "(): " after the number, so find succeeds here; the text
  // starts four characters later.
  for (const auto &line : log_lines(err)) found.push_back(line.substr(line.find("(): ") + 4));
  return found;
}

// Compares whole lines with the line number already removed, so the expected lines in tests carry
// no number.
bool has_log_line(const std::string &err, const std::string &line) {
  const auto lines = log_lines(err);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int count_of(const std::vector<std::string> &lines, const std::string &text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

bool contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}

// A command line and a call line it must produce in the stand-in's log.
struct OptionCase {
  const char *program;
  std::vector<std::string> args;
  // The exact line the log must contain; other logged calls are not checked.
  const char *expected_call;
};

TEST(IsoOptions, ValuesReachLibraw1394AsParsed) {
  // Defaults come first: irq is -1 unless an interval is given. "--interval=010" is octal and
  // gives irq=8, and "-c 300" keeps 300 & 0xFF = 44.
  const OptionCase cases[] = {
      {kSend, {}, "iso_xmit_init buf=100 size=1024 channel=0 speed=2 irq=-1"},
      {kSend, {}, "iso_xmit_start cycle=-1 prebuffers=0"},
      {kListen, {}, "iso_recv_init buf=100 size=1024 channel=0 mode=-1 irq=-1"},
      {kListen, {}, "iso_recv_start cycle=-1 tagmask=15 sync=0"},
      // hexadecimal, octal, and only the low 8 bits of the channel
      {kSend, {"-c", "0x10"}, "iso_xmit_init buf=100 size=1024 channel=16 speed=2 irq=-1"},
      {kSend, {"-c", "020"}, "iso_xmit_init buf=100 size=1024 channel=16 speed=2 irq=-1"},
      {kSend, {"-c", "300"}, "iso_xmit_init buf=100 size=1024 channel=44 speed=2 irq=-1"},
      {kListen, {"--channel=300"}, "iso_recv_init buf=100 size=1024 channel=44 mode=-1 irq=-1"},
      {kSend,
       {"-b", "0x20", "-s", "512", "-i", "8"},
       "iso_xmit_init buf=32 size=512 channel=0 speed=2 irq=8"},
      {kListen,
       {"--buffersize=64", "--packetsize=0x100", "--interval=010"},
       "iso_recv_init buf=64 size=256 channel=0 mode=-1 irq=8"},
      {kSend, {"-x", "10", "-t", "100"}, "iso_xmit_start cycle=100 prebuffers=10"},
      {kSend, {"--prebuffers=3", "--startoncycle=0x1f"}, "iso_xmit_start cycle=31 prebuffers=3"},
      {kListen, {"-t", "100"}, "iso_recv_start cycle=100 tagmask=15 sync=0"},
      {kSend, {"-p", "2"}, "set_port 2"},
      {kListen, {"--port=1"}, "set_port 1"},
      // positional arguments are accepted and ignored
      {kListen, {"extra", "-c", "5"}, "iso_recv_init buf=100 size=1024 channel=5 mode=-1 irq=-1"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // "-u 0" makes each program set up and exit without a loop iteration.
    args.insert(args.end(), {"-u", "0"});
    IsoRun run = run_iso(c.program, args);
    // The label is built from the case's own arguments, without the appended "-u 0".
    std::string label = std::string(c.program);
    for (const auto &a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_TRUE(run.called(c.expected_call)) << testing::PrintToString(run.calls);
  }
}

// Values out of range, and a printinterval of 0: nothing is opened, status 255.
struct RefusedCase {
  const char *program;
  std::vector<std::string> args;
  const char *message;
};

TEST(IsoOptions, RefusedValuesExit255BeforeOpeningAnything) {
  // The numbers overflow 64 bits; "none" is rejected by the same check as "-r 0".
  const RefusedCase cases[] = {
      {kSend, {"-v", "99999999999999999999"}, "Could not parse 'verbose' argument"},
      {kListen, {"-c", "-99999999999999999999"}, "Could not parse 'channel' argument"},
      {kSend, {"--rtprio=0x10000000000000000"}, "Could not parse 'rtprio' argument"},
      {kSend, {"-x", "99999999999999999999"}, "Could not parse 'prebuffers' argument"},
      {kListen, {"-u", "99999999999999999999"}, "Could not parse 'countdown' argument"},
      {kSend, {"-r", "0"}, "The 'printinterval' argument must not be 0"},
      {kListen, {"--printinterval=none"}, "The 'printinterval' argument must not be 0"},
  };
  for (const auto &c : cases) {
    IsoRun run = run_iso(c.program, c.args);
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    EXPECT_EQ(run.status(), 255);
    const auto lines = split_lines(run.err());
    // Standard error must hold exactly two lines: the parser's message, then one level-2 log line
    // from main.
    ASSERT_EQ(lines.size(), 2u) << run.err();
    EXPECT_EQ(lines[0], c.message);
    EXPECT_EQ(log_lines(run.err()),
              std::vector<std::string>{std::string("[2] tests/systemtests/") + c.program +
                                       "-1 main(): Could not parse command line"});
    // An empty call log shows the program stopped before its first libraw1394 call.
    EXPECT_TRUE(run.calls.empty()) << testing::PrintToString(run.calls);
  }
}

// -x and --prebuffers exist only in the sender; the receiver's parser treats them as unknown
// options.
TEST(IsoOptions, ReceiverHasNoPrebuffersOption) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-x", "10"}, std::vector<std::string>{"--prebuffers=3"}}) {
    IsoRun run = run_iso(kListen, args);
    EXPECT_EQ(run.status(), 64) << run.err();  // argp's usage-error status
    // args[0] tells which form was passed: a short option gets argp's "invalid option" text, a
    // long one "unrecognized option" with the whole argument.
    EXPECT_TRUE(contains(run.err(), args[0] == "-x" ? "invalid option -- 'x'"
                                                    : "unrecognized option '--prebuffers=3'"))
        << run.err();
    EXPECT_TRUE(run.calls.empty());
  }
}

TEST(IsoOptions, HelpListsTheOptionsInOrder) {
  // The order options must appear in the --help output; the receiver's list is the same minus
  // --prebuffers.
  const std::vector<std::string> all = {"--verbose=level",
                                        "--port=port",
                                        "--channel=channel",
                                        "--packetsize=packetsize",
                                        "--buffersize=buffersize",
                                        "--interval=interval",
                                        "--prebuffers=packets",
                                        "--startoncycle=cycle",
                                        "--countdown=count",
                                        "--printinterval=packets",
                                        "--rtprio=prio"};
  for (const char *program : {kSend, kListen}) {
    IsoRun run = run_iso(program, {"--help"});
    SCOPED_TRACE(program);
    EXPECT_EQ(run.status(), 0);
    const std::string &help = run.result.out;
    EXPECT_TRUE(contains(help, program == kSend ? "\nTessra -- ISO transmit stall test\n\n"
                                                : "\nTessra -- ISO receive test\n\n"))
        << help;
    // last starts at 0, so even the first option must be found past position 0, and each later
    // option after the one before it.
    size_t last = 0;
    for (const auto &option : all) {
      size_t at = help.find(option);
      // The receiver must not mention --prebuffers anywhere, and that entry does not move last.
      if (option == "--prebuffers=packets" && program == kListen) {
        EXPECT_EQ(at, std::string::npos);
        continue;
      }
      ASSERT_NE(at, std::string::npos) << option;
      EXPECT_GT(at, last) << option << " out of order";
      last = at;
    }
    EXPECT_TRUE(contains(help, "-P, --rtprio=prio"));
    // argp wraps long help texts
    std::string flat;
    // Each run of whitespace becomes one space, so "(0 =\n       no RT)" becomes "(0 = no RT)" and
    // a wrapped sentence matches as one line.
    for (char ch : help)
      if (!isspace(static_cast<unsigned char>(ch)))
        flat += ch;
      else if (flat.empty() || flat.back() != ' ')
        flat += ' ';
    EXPECT_TRUE(contains(flat, "real time priority of the iterator process/thread (0 = no RT)"));
    EXPECT_TRUE(contains(flat, "number of packets between successive status prints"));
  }
}

TEST(IsoSend, VerboseLevelIsLoggedThenApplied) {
  // -v abc holds no number: level 0. The level message itself still appears,
  // since it is issued before the level changes; -v 4 keeps the level-4 lines.
  struct Case {
    const char *value;
    std::vector<std::string> expected;
  };
  // At the default printinterval of 100, "packets 0 100" yields "cycle=99 count=100" after the
  // hundredth packet; it shows at level 5 but not at 4.
  const Case cases[] = {
      {"abc", {"verbose level = 0"}},
      {"4", {"verbose level = 4", "Setting thread prio to 0"}},
      {"0x5",
       {"verbose level = 5", "Get 1394 handle...", "Select 1394 port 0...",
        "Setting RT priority (0)...", "Setting thread prio to 0", "Prepare/start ISO transmit...",
        "prepareXmit(handle)", "Starting iterate loop...", "cycle=99 count=100"}},
  };
  for (const auto &c : cases) {
    // "-u 1" runs one iteration, which plays the single script line.
    IsoRun run = run_iso(kSend, {"-v", c.value, "-u", "1"}, "packets 0 100");
    SCOPED_TRACE(c.value);
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(messages(run.err()), c.expected) << run.err();
  }
}

TEST(IsoSend, SetsUpInOrderAndLogsEachStep) {
  // With FAKE1394_SCHED=record the scheduler call is written to the call log, so its place in the
  // order can be checked.
  IsoRun run = run_iso(kSend, {"-u", "2", "-P", "50", "-c", "7"}, "", {"FAKE1394_SCHED=record"});
  EXPECT_EQ(run.status(), 0) << run.err();
  // The sender asks for bus reset notification, then sets the real-time priority, then sets up
  // transmission; priority 50 gives policy FIFO.
  const std::vector<std::string> expected_calls = {
      "new_handle",
      "get_port_info maxports=0",
      "set_port 0",
      "busreset_notify 1",
      "set_bus_reset_handler",
      "sched_setscheduler pid=0 policy=FIFO prio=50",
      "iso_xmit_init buf=100 size=1024 channel=7 speed=2 irq=-1",
      "iso_xmit_start cycle=-1 prebuffers=0",
      "loop_iterate",
      "loop_iterate",
  };
  EXPECT_EQ(run.calls, expected_calls);
  // Without -v the level is 6, so every step is logged.
  const std::vector<std::string> expected_log = {
      "verbose level = 6",           "Get 1394 handle...",        "Select 1394 port 0...",
      "Setting RT priority (50)...", "Setting thread prio to 50", "Prepare/start ISO transmit...",
      "prepareXmit(handle)",         "Starting iterate loop...",
  };
  EXPECT_EQ(messages(run.err()), expected_log) << run.err();
  // Each line names its level, source, line and function.
  for (const char *line :
       {"[4] tests/systemtests/iso-send-check-1 main(): verbose level = 6",
        "[5] tests/systemtests/iso-send-check-1 main(): Get 1394 handle...",
        "[4] tests/systemtests/realtimetools set_realtime_priority(): Setting thread prio to 50",
        "[5] tests/systemtests/iso-send-check-1 prepareXmit(): prepareXmit(handle)"})
    EXPECT_TRUE(has_log_line(run.err(), line)) << line << "\n" << run.err();
}

TEST(IsoListen, SetsUpInOrderWithRealTimePriorityAfterReceptionStarted) {
  IsoRun run = run_iso(kListen, {"-u", "2", "-P", "0", "-v", "0"}, "", {"FAKE1394_SCHED=record"});
  EXPECT_EQ(run.status(), 0) << run.err();
  // The receiver sets its priority only after iso_recv_start, with -P 0 as policy OTHER, and
  // registers no bus reset handler, unlike the sender.
  const std::vector<std::string> expected_calls = {
      "new_handle",
      "get_port_info maxports=0",
      "set_port 0",
      "iso_recv_init buf=100 size=1024 channel=0 mode=-1 irq=-1",
      "iso_recv_start cycle=-1 tagmask=15 sync=0",
      "sched_setscheduler pid=0 policy=OTHER prio=0",
      "loop_iterate",
      "loop_iterate",
  };
  EXPECT_EQ(run.calls, expected_calls);
  // -v is parsed but not applied: everything is still logged.
  const std::vector<std::string> expected_log = {
      "Get 1394 handle...",       "Select 1394 port 0...",      "Init ISO receive...",
      "Start ISO receive...",     "Setting RT priority (0)...", "Setting thread prio to 0",
      "Starting iterate loop...",
  };
  EXPECT_EQ(messages(run.err()), expected_log) << run.err();
  EXPECT_TRUE(has_log_line(run.err(),
                           "[5] tests/systemtests/iso-listen-check-1 main(): Init ISO receive..."));
}

TEST(IsoBoth, CountdownIsTheNumberOfIterations) {
  // Pairs of -u value and iteration count: "0x10" is read as hexadecimal, and a negative count
  // runs no iteration.
  const std::pair<const char *, int> cases[] = {{"0", 0}, {"3", 3}, {"0x10", 16}, {"-1", 0}};
  for (const char *program : {kSend, kListen}) {
    for (const auto &c : cases) {
      IsoRun run = run_iso(program, {"-u", c.first});
      SCOPED_TRACE(std::string(program) + " -u " + c.first);
      EXPECT_EQ(run.status(), 0) << run.err();
      EXPECT_EQ(count_of(run.calls, "loop_iterate"), c.second);
      // set-up is complete even when no iteration runs
      EXPECT_FALSE(
          run.calls_starting(program == kSend ? "iso_xmit_start" : "iso_recv_start").empty());
    }
  }
}

TEST(IsoBoth, PortSelectionRetriesWhileTheGenerationChanges) {
  for (const char *program : {kSend, kListen}) {
    // With FAKE1394_ESTALE=3, port selection is repeated: four get_port_info and four set_port
    // calls, the last round succeeding.
    IsoRun run = run_iso(program, {"-u", "1"}, "", {"FAKE1394_ESTALE=3"});
    SCOPED_TRACE(program);
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(run.calls_starting("get_port_info").size(), 4u);
    EXPECT_EQ(run.calls_starting("set_port").size(), 4u);
    // The repeated attempts print no perror text.
    EXPECT_FALSE(contains(run.err(), "raw1394_set_port"));
    EXPECT_EQ(count_of(run.calls, "loop_iterate"), 1);
  }
}

// A failing libraw1394 call: its perror text, the exit status, and nothing
// done after it.
struct FailureCase {
  const char *program;
  const char *fail;  // FAKE1394_FAIL, or "" when the script fails the loop
  // One line per iteration; a "fail" line makes that iteration's loop call fail, so "\n\nfail\n"
  // fails on the third after two empty ones.
  const char *script;
  const char *message;
  // 255 when no handle could be made, 1 for each later failure.
  int status;
};

TEST(IsoBoth, FailingCallsStopWithTheirStatus) {
  // FAKE1394_FAIL names the call to fail; "@2" aims at its second call, the one after the scripted
  // bus reset, and a suffix after ':' picks the error shown in the expected perror text. Without a
  // suffix it is Input/output error.
  const FailureCase cases[] = {
      {kSend, "new_handle", "", "raw1394_new_handle: Input/output error", 255},
      {kSend, "get_port_info", "", "raw1394_get_port_info: Input/output error", 1},
      {kSend, "set_port:2", "", "raw1394_set_port: No such file or directory", 1},
      {kSend, "busreset_notify", "", "raw1394_busreset_notify: Input/output error", 1},
      {kSend, "iso_xmit_init", "", "raw1394_iso_xmit_init: Input/output error", 1},
      {kSend, "iso_xmit_start", "", "raw1394_iso_xmit_start: Input/output error", 1},
      {kSend, "", "\n\nfail\n", "raw1394_loop_iterate: Input/output error", 1},
      // after a bus reset, setting transmission up again fails
      {kSend, "iso_xmit_init@2", "packet 0\nreset 2\n", "raw1394_iso_xmit_init: Input/output error",
       1},
      {kSend, "iso_xmit_start@2:16", "reset 2\n", "raw1394_iso_xmit_start: Device or resource busy",
       1},
      {kListen, "new_handle", "", "raw1394_new_handle: Input/output error", 255},
      {kListen, "get_port_info", "", "raw1394_get_port_info: Input/output error", 1},
      {kListen, "set_port", "", "raw1394_set_port: Input/output error", 1},
      {kListen, "iso_recv_init", "", "raw1394_iso_recv_init: Input/output error", 1},
      {kListen, "iso_recv_start", "", "raw1394_iso_recv_start: Input/output error", 1},
      {kListen, "", "fail\n", "raw1394_loop_iterate: Input/output error", 1},
  };
  for (const auto &c : cases) {
    // "-u 5" allows more iterations than any script here needs, so each run ends through the
    // injected failure, not the countdown.
    IsoRun run =
        run_iso(c.program, {"-u", "5"}, c.script, {std::string("FAKE1394_FAIL=") + c.fail});
    SCOPED_TRACE(std::string(c.program) + " " + c.fail + " " + c.message);
    EXPECT_EQ(run.status(), c.status) << run.err();
    // The perror line must stand on a line of its own: after a newline, or at the very start of
    // standard error.
    EXPECT_TRUE(contains(run.err(), std::string("\n") + c.message + "\n") ||
                run.err().compare(0, strlen(c.message), c.message) == 0)
        << run.err();
    ASSERT_FALSE(run.calls.empty());
    // The log's last line is the injected failure, which shows no libraw1394 call followed it.
    EXPECT_EQ(run.calls.back().compare(0, 5, "FAIL "), 0) << run.calls.back();
  }
}

// A port that is not there: the library's line, then which port and why.
TEST(IsoBoth, MissingAdapterOrPortIsSaidInWords) {
  struct Case {
    const char *ports;
    std::vector<std::string> args;
    const char *explanation;
  };
  // Zero ports gives the no-adapter text; one port and -p 1 the singular wording; two ports and -p
  // 5 the range 0 to 1.
  const Case cases[] = {
      {"0", {"-u", "1"}, "no FireWire adapter found\n"},
      {"1", {"-u", "1", "-p", "1"}, "no FireWire port 1: the one adapter found is port 0\n"},
      {"2", {"-u", "1", "-p", "5"}, "no FireWire port 5: the adapters found are ports 0 to 1\n"},
  };
  for (const char *program : {kSend, kListen}) {
    for (const Case &c : cases) {
      IsoRun run = run_iso(program, c.args, "", {std::string("FAKE1394_PORTS=") + c.ports});
      SCOPED_TRACE(std::string(program) + " with ports=" + c.ports);
      EXPECT_EQ(run.status(), 1);
      // The explanation must follow on the line directly after the library's perror text.
      EXPECT_TRUE(contains(run.err(), std::string("\nraw1394_set_port: Invalid argument\n") +
                                          c.explanation))
          << run.err();
      EXPECT_FALSE(contains(run.err(), "Starting iterate loop"));
    }
  }
}

TEST(IsoBoth, VersionIsOneLine) {
  for (const char *program : {kSend, kListen}) {
    // Runs without the preloaded library, so only the program's own version output is compared.
    RunResult r = testsupport::run({testsupport::bin_path(program), "--version"});
    EXPECT_EQ(r.exit_status, 0);
    // SILLAGE_VERSION is joined at compile time with the adjacent string literals into one
    // literal.
    EXPECT_EQ(r.out, std::string(program) + " " SILLAGE_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(IsoBoth, SetPortFailingWithoutErrnoGoesOn) {
  for (const char *program : {kSend, kListen}) {
    // "set_port:0" makes set_port fail with errno 0; the program carries on: one set_port call,
    // status 0 and a normal iteration.
    IsoRun run = run_iso(program, {"-u", "1"}, "", {"FAKE1394_FAIL=set_port:0"});
    SCOPED_TRACE(program);
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(run.calls_starting("set_port").size(), 1u);
    EXPECT_EQ(count_of(run.calls, "loop_iterate"), 1);
  }
}

TEST(IsoBoth, RealTimeSchedulingFailureIsReportedAndTheTestGoesOn) {
  // Refused by the stand-in (as without the right to it), and refused by
  // the system itself for a priority out of range.
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"50", {"FAKE1394_SCHED=fail"}},
      {"1000", {}},
  };
  for (const char *program : {kSend, kListen}) {
    for (const auto &c : cases) {
      IsoRun run = run_iso(program, {"-P", c.first, "-u", "2"}, "", c.second);
      SCOPED_TRACE(std::string(program) + " -P " + c.first);
      EXPECT_EQ(run.status(), 0) << run.err();
      // The preloaded library's refusal yields "Operation not permitted"; priority 1000 passed on
      // to the system yields "Invalid argument".
      EXPECT_TRUE(contains(run.err(), c.second.empty()
                                          ? "sched_setscheduler: Invalid argument\n"
                                          : "sched_setscheduler: Operation not permitted\n"))
          << run.err();
      EXPECT_TRUE(contains(run.err(), "Starting iterate loop...\n"));
      // Both iterations still run after the scheduling failure.
      EXPECT_EQ(count_of(run.calls, "loop_iterate"), 2);
    }
  }
}

// Packets on chosen cycles with chosen drop counts, and the lines the
// accounting must log for them (status lines aside).
struct CycleCase {
  const char *name;
  const char *script;
  // Accounting lines the packet callback must log, status lines excluded; an empty list means the
  // packets count as contiguous.
  std::vector<std::string> expected;
};

TEST(IsoBoth, PacketAccountingLogsGapsDropsAndSkips) {
  // A packet line may carry a drop count after the cycle: 131075 is 0x00020003, logged as 3
  // dropped (low 16 bits) and 2 skipped (high 16 bits); 65536 alone gives 1 skipped. 7999 to 0
  // passes unlogged, 8000 after 7999 does not, and ';' puts two packets in one script line.
  const CycleCase cases[] = {
      {"first packet", "packet 5\n", {}},
      {"consecutive", "packets 10 50\n", {}},
      {"wrap", "packet 7998\npacket 7999\npacket 0\npacket 1\n", {}},
      {"gap",
       "packet 3\npacket 5\n",
       {"nonmonotonic cycles: this: 0005, last: 0003, dropped: 0x00000000"}},
      {"repeat",
       "packet 10;packet 10\n",
       {"nonmonotonic cycles: this: 0010, last: 0010, dropped: 0x00000000"}},
      {"not wrapped",
       "packet 7999\npacket 8000\n",
       {"nonmonotonic cycles: this: 8000, last: 7999, dropped: 0x00000000"}},
      {"gap with drops",
       "packet 3\npacket 5 131075\n",
       {"nonmonotonic cycles: this: 0005, last: 0003, dropped: 0x00020003", "Dropped packets! (3)",
        "Skipped packets! (2)"}},
      {"drops on the first packet", "packet 0 4\n", {"Dropped packets! (4)"}},
      {"skips only", "packet 0\npacket 1 65536\n", {"Skipped packets! (1)"}},
  };
  for (const char *program : {kSend, kListen}) {
    for (const auto &c : cases) {
      // Six iterations cover the longest script, four lines.
      IsoRun run = run_iso(program, {"-u", "6"}, c.script);
      SCOPED_TRACE(std::string(program) + ": " + c.name);
      EXPECT_EQ(run.status(), 0) << run.err();
      std::vector<std::string> logged;
      const std::string callback = program == kSend ? "myISOSender" : "myISOGetter";
      const std::string source = program == kSend ? "tests/systemtests/iso-send-check-1:"
                                                  : "tests/systemtests/iso-listen-check-1:";
      for (const auto &line : split_lines(run.err())) {
        // Only lines from the program's packet callback are collected; each must be a level-5 line
        // from that program's source.
        if (!contains(line, callback + "(): ")) continue;
        EXPECT_TRUE(contains(line, "[5] " + source)) << line;
        logged.push_back(line.substr(line.find("(): ") + 4));
      }
      EXPECT_EQ(logged, c.expected) << run.err();
    }
  }
}

TEST(IsoBoth, StatusLineEveryPrintintervalPackets) {
  struct Case {
    std::vector<std::string> args;
    const char *script;
    std::vector<std::string> expected;
  };
  // Default printinterval 100 over 300 packets prints at counts 100, 200 and 300. With -r 7 and 20
  // packets from 7990: count 7 at 7996, then after 7997, 7998, 7999 and 0 to 3, count 14 at cycle
  // 3; the last six reach no further multiple of 7.
  const Case cases[] = {
      {{},
       "packets 0 250\npackets 250 50\n",
       {"cycle=99 count=100", "cycle=199 count=200", "cycle=299 count=300"}},
      {{"-r", "7"}, "packets 7990 20\n", {"cycle=7996 count=7", "cycle=3 count=14"}},
      {{"--printinterval=1"}, "packet 40\npacket 41\n", {"cycle=40 count=1", "cycle=41 count=2"}},
  };
  for (const char *program : {kSend, kListen}) {
    for (const auto &c : cases) {
      std::vector<std::string> args = c.args;
      // Two iterations play up to two script lines, enough for every case.
      args.insert(args.end(), {"-u", "2"});
      IsoRun run = run_iso(program, args, c.script);
      SCOPED_TRACE(std::string(program) + " " + c.expected[0]);
      EXPECT_EQ(run.status(), 0) << run.err();
      std::vector<std::string> status_lines;
      for (const auto &m : messages(run.err()))
        if (m.compare(0, 6, "cycle=") == 0)
          status_lines.push_back(m);
        else
          EXPECT_FALSE(contains(m, "cycles") || contains(m, "packets!")) << m;
      EXPECT_EQ(status_lines, c.expected);
    }
  }
}

TEST(IsoListen, NothingButStartUpWithoutATransmitter) {
  IsoRun run = run_iso(kListen, {"-u", "20"});
  EXPECT_EQ(run.status(), 0) << run.err();
  // No script lines means nothing arrives; the seven messages are the start-up steps seen in
  // SetsUpInOrderWithRealTimePriorityAfterReceptionStarted.
  EXPECT_EQ(messages(run.err()).back(), "Starting iterate loop...");
  EXPECT_EQ(messages(run.err()).size(), 7u) << run.err();
  EXPECT_TRUE(run.calls_starting("recv ").empty());
}

TEST(IsoSend, PacketCarriesTheCountAndHeaderFields) {
  IsoRun run = run_iso(kSend, {"-u", "1", "-c", "3"}, "packets 500 100\n");
  EXPECT_EQ(run.status(), 0) << run.err();
  // One "xmit" line per packet sent: 100 packets on cycles 500 to 599.
  const auto packets = run.calls_starting("xmit ");
  ASSERT_EQ(packets.size(), 100u);
  // The count stands right-aligned after "Hello World"; with the newline the text is 21 bytes, so
  // the zero byte sits at 21.
  EXPECT_EQ(packets[0],
            "xmit cycle=500 len=1024 tag=1 sy=0 zero=21 overflow=0 result=0 "
            "text=\"Hello World        0\\n\"");
  EXPECT_EQ(packets[99],
            "xmit cycle=599 len=1024 tag=1 sy=0 zero=21 overflow=0 result=0 "
            "text=\"Hello World       99\\n\"");
  // The last status line comes at count 100, on cycle 599.
  EXPECT_EQ(messages(run.err()).back(), "cycle=599 count=100");
}

TEST(IsoSend, SmallPacketsGetTheTextCutShort) {
  // packetsize, then the text the packet holds and where its zero byte is
  // (-1: none; a packet of 0 bytes gets nothing written).
  struct Case {
    const char *size;
    const char *text;
    int zero;
  };
  // "Hello World        0\n" is 21 bytes: size 22 fits it with the zero at 21, size 21 loses the
  // newline to keep the zero at 20, size 10 keeps nine characters and the zero at 9, size 1 holds
  // only the zero.
  const Case cases[] = {
      {"0", "", -1},
      {"1", "", 0},
      {"10", "Hello Wor", 9},
      {"21", "Hello World        0", 20},
      {"22", "Hello World        0\\n", 21},
      {"0x40", "Hello World        0\\n", 21},
  };
  for (const auto &c : cases) {
    IsoRun run = run_iso(kSend, {"-s", c.size, "-u", "1"}, "packet 0\n");
    SCOPED_TRACE(c.size);
    EXPECT_EQ(run.status(), 0) << run.err();
    const auto packets = run.calls_starting("xmit ");
    ASSERT_EQ(packets.size(), 1u);
    // Base 0 makes stoul read "0x40" as 64, the length the program logs for it.
    const unsigned len = static_cast<unsigned>(std::stoul(c.size, nullptr, 0));
    EXPECT_EQ(packets[0], "xmit cycle=0 len=" + std::to_string(len) +
                              " tag=1 sy=0 zero=" + std::to_string(c.zero) +
                              " overflow=0 result=0 text=\"" + c.text + "\"");
  }
}

TEST(IsoSend, BusResetRestartsTransmissionAndCountingGoesOn) {
  IsoRun run = run_iso(kSend, {"-u", "3", "-x", "4", "-t", "9", "-c", "0x101"},
                       "packets 0 3\nreset 7\npackets 100 2\n");
  EXPECT_EQ(run.status(), 0) << run.err();
  // "-c 0x101" gives channel=1, only the low 8 bits. The reset to generation 7 brings
  // iso_shutdown, update_generation 7, then the same init and start calls with the same arguments.
  const std::vector<std::string> expected_calls = {
      "new_handle",
      "get_port_info maxports=0",
      "set_port 0",
      "busreset_notify 1",
      "set_bus_reset_handler",
      "iso_xmit_init buf=100 size=1024 channel=1 speed=2 irq=-1",
      "iso_xmit_start cycle=9 prebuffers=4",
      "loop_iterate",
      "loop_iterate",
      "reset 7",
      "iso_shutdown",
      "update_generation 7",
      "iso_xmit_init buf=100 size=1024 channel=1 speed=2 irq=-1",
      "iso_xmit_start cycle=9 prebuffers=4",
      "loop_iterate",
  };
  // setup_calls leaves out the five xmit lines.
  EXPECT_EQ(run.setup_calls(), expected_calls);
  const auto packets = run.calls_starting("xmit ");
  ASSERT_EQ(packets.size(), 5u);
  // Counting goes on across the reset: the fourth packet, the first after it, is on cycle 100 and
  // carries count 3.
  EXPECT_TRUE(contains(packets[3], "cycle=100 ") && contains(packets[3], "Hello World        3"))
      << packets[3];
  EXPECT_TRUE(contains(packets[4], "Hello World        4")) << packets[4];
  EXPECT_TRUE(has_log_line(
      run.err(), "[5] tests/systemtests/iso-send-check-1 myResetHandler(): Reset happened"));
  // prepareXmit runs once at start and once more after the reset.
  EXPECT_EQ(count_of(log_lines(run.err()),
                     "[5] tests/systemtests/iso-send-check-1 prepareXmit(): prepareXmit(handle)"),
            2)
      << run.err();
  // The cycle jump from 2 before the reset to 100 after it is logged as nonmonotonic.
  EXPECT_TRUE(
      contains(run.err(), "nonmonotonic cycles: this: 0100, last: 0002, dropped: 0x00000000\n"));
}

// On this machine there is no FireWire device: with the real libraw1394 each
// program must stop at the first call that cannot work, with its message.
TEST(IsoBoth, WithoutADeviceFailsCleanly) {
  for (const char *program : {kSend, kListen}) {
    RunOptions opts;
    opts.timeout_seconds = 30;
    // No preloaded library here: the real libraw1394 is used.
    RunResult r = testsupport::run({testsupport::bin_path(program), "-u", "1"}, opts);
    SCOPED_TRACE(program);
    // A machine with a usable port exits 0, so the failure path cannot be checked and the test is
    // skipped.
    if (r.exit_status == 0) GTEST_SKIP() << "a 1394 port is present";
    // Exit status 255 with the new_handle message, or 1 with a port lookup message, matching
    // FailingCallsStopWithTheirStatus.
    const bool no_handle = r.exit_status == 255 && contains(r.err, "\nraw1394_new_handle: ");
    const bool no_port = r.exit_status == 1 && (contains(r.err, "\nraw1394_get_port_info: ") ||
                                                contains(r.err, "\nraw1394_set_port: "));
    EXPECT_TRUE(no_handle || no_port) << "status " << r.exit_status << "\n" << r.err;
    // Without any adapter the library's reason is bare: the next line says it.
    if (contains(r.err, "\nraw1394_set_port: ")) {
      EXPECT_TRUE(contains(r.err, "\nno FireWire adapter found\n")) << r.err;
    }
    EXPECT_FALSE(contains(r.err, "Starting iterate loop"));
    // The program must end by exiting, not by a signal.
    EXPECT_EQ(r.term_signal, 0);
  }
}

}  // namespace
