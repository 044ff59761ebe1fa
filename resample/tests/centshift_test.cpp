// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// centshift as a user runs it: the parts that differ from fsconv, and the
// quality of arbitrary-ratio shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "process.h"
#include "signal.h"
#include "soundfile.h"
#include "tempdir.h"

using testsupport::bin_path;
using testsupport::file_exists;
using testsupport::TempDir;
using testsupport::read_sound;
using testsupport::Sound;
using testsupport::write_sound;

namespace {

testsupport::RunResult centshift(std::vector<std::string> args, const testsupport::RunOptions& opts = {}) {
  args.insert(args.begin(), bin_path("centshift"));
  return testsupport::run(args, opts);
}

struct Fixture {
  TempDir dir;
  std::string in = dir.file("in.wav");
  std::string out = dir.file("out.wav");
  explicit Fixture(const Sound& s) { EXPECT_TRUE(write_sound(in, s)); }
};

const Sound kTone = {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(1000, 44100, 44100, std::pow(10.0, -1.0 / 20))};

TEST(Centshift, UsageNamesTheCentOption) {
  const auto r = centshift({"--help"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("\ncentshift 0.4.0\n"), std::string::npos);
  EXPECT_NE(r.err.find("Usage: centshift <options> <input file> <output file>.\n"), std::string::npos);
  EXPECT_NE(r.err.find("  Resampling ratio:      --cent <pitch change>\n"), std::string::npos);
  EXPECT_EQ(r.err.find("--rate"), std::string::npos);
}

TEST(Centshift, RefusesBadValues) {
  Fixture f(kTone);
  const std::string missing = f.dir.file("missing.wav");
  struct Case { std::vector<std::string> args; std::string err; } cases[] = {
      // refused before the input is even opened
      {{"--cent", "abc", missing, f.out}, "Illegal value for --cent option: 'abc'.\n"},
      {{"--rate", "48000", f.in, f.out}, ""},  // fsconv's option is unknown here
      {{f.in}, "Missing arguments, try --help.\n"},
      {{missing, f.out}, "Can't open input file '" + missing + "'.\nNo such file or directory\n"},
      {{"--cent", "1200.5", f.in, f.out}, "Pitch change 1200.5 is out of range.\n"},
      {{"--cent", "-1300", f.in, f.out}, "Pitch change -1300.0 is out of range.\n"},
      {{"--cent", "nan", f.in, f.out}, "Pitch change nan is out of range.\n"},
      {{"--cent", "inf", f.in, f.out}, "Pitch change inf is out of range.\n"},
  };
  for (const Case& c : cases) {
    const auto r = centshift(c.args);
    EXPECT_EQ(r.exit_status, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(file_exists(f.out)) << c.err;
  }
}

TEST(Centshift, ZeroCentsCopiesFrameForFrame) {
  Fixture f({44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {0.5f, -0.25f, 1.5f, 0.125f, 0.0f, -1.0f}});
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--cent", "0"}, {"--cent", "-0", "--pad"}}) {
    args.push_back("--float");
    args.push_back(f.in);
    args.push_back(f.out);
    ASSERT_EQ(centshift(args).exit_status, 0);
    const Sound o = read_sound(f.out);
    EXPECT_EQ(o.samples, (std::vector<float>{0.5f, -0.25f, 1.5f, 0.125f, 0.0f, -1.0f}));
    EXPECT_EQ(o.rate, 44100);
  }
}

TEST(Centshift, ShiftsPitchAndLength) {
  for (double c : {100.0, -100.0, 1200.0, -1200.0}) {
    SCOPED_TRACE(c);
    Fixture f(kTone);
    const auto r = centshift({"--float", "--cent", std::to_string(c), f.in, f.out});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Sound o = read_sound(f.out);
    EXPECT_EQ(o.rate, 44100);
    const double ratio = std::pow(2.0, -c / 1200);
    EXPECT_NEAR(double(o.frames()), 44100 * ratio, 1.0);

    // The tone lands at 1000 * 2^(c/1200) Hz: fit both neighbours of that
    // frequency; the right one leaves a residual far below the wrong ones.
    const double freq = 1000 * std::pow(2.0, c / 1200);
    const size_t from = 2000, to = o.frames() - 2000;
    const double at = thd_n_db(o.samples, freq, 44100, from, to);
    EXPECT_LT(at, -100.0);
    EXPECT_GT(thd_n_db(o.samples, freq * 1.0001, 44100, from, to), at + 20);
    EXPECT_GT(thd_n_db(o.samples, freq * 0.9999, 44100, from, to), at + 20);
  }
}

// An input of N frames gives exactly ceil(N * 2^(-cents/1200)) frames,
// wherever the end falls against the 16384-frame blocks (10923 frames at
// -701.955 cents end where the flush runs out as a block fills).
TEST(Centshift, OutputLengthIsExactWhereverTheEndFalls) {
  struct Case { double cents; size_t frames; };
  const Case cases[] = {{-701.955, 10923}, {-701.955, 10922}, {1200, 32768}, {1200, 32769},
                        {-1200, 8192},     {-1200, 8193},     {100, 17358},  {-100, 15464},
                        {-1200, 0},        {-1200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cents << " cents, " << c.frames << " frames");
    Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(c.frames, 0.25f)});
    std::ostringstream cents;
    cents << c.cents;
    ASSERT_EQ(centshift({"--float", "--cent", cents.str(), f.in, f.out}).exit_status, 0);
    const double ratio = std::pow(2.0, -c.cents * (1.0 / 1200));
    EXPECT_EQ(double(read_sound(f.out).frames()), std::ceil(c.frames * ratio));
  }
}

// A resampler that cannot be set up (here: no memory for its tables) is
// reported before the output is made, instead of running a conversion that
// never moves; a plain copy needs none.
TEST(Centshift, FailedResamplerSetUpIsReported) {
  testsupport::RunOptions no_memory;
  no_memory.env = {std::string("LD_PRELOAD=") + FAILING_ALLOC_LIB, "ASAN_OPTIONS=verify_asan_link_order=0"};
  no_memory.timeout_seconds = 20;
  Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(1000, 0.25f)});
  struct Case { std::string program, option, value, err; int status; } cases[] = {
      {"centshift", "--cent", "100", "Can't set up the resampler for pitch change 100.0.\nCannot allocate memory\n", 1},
      {"centshift", "--cent", "-1200", "Can't set up the resampler for pitch change -1200.0.\nCannot allocate memory\n", 1},
      {"centshift", "--cent", "0", "", 0},
      {"fsconv", "--rate", "48000", "Sample rate ratio 48000/44100 is not supported.\nCannot allocate memory\n", 1},
      {"fsconv", "--rate", "44056", "Sample rate ratio 44056/44100 is not supported.\nCannot allocate memory\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.option + " " + c.value);
    std::remove(f.out.c_str());
    const auto r = testsupport::run({bin_path(c.program), c.option, c.value, f.in, f.out}, no_memory);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_exists(f.out), c.status == 0);
  }
}

}  // namespace
