// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// irconvert: the ".rvb" layout, lobe reduction, statistics, thinning and the
// refused command lines, on impulse responses written by the tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "soundfile.h"
#include "tempdir.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// 32-bit float WAV holds the test samples exactly, so the sums the converter prints can be
// predicted.
const int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

RunResult irconvert(const std::vector<std::string>& args, const TempDir& dir, long fsize_limit = -1) {
  std::vector<std::string> argv{testsupport::bin_path("irconvert")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.cwd = dir.path();
  opts.fsize_limit = fsize_limit;
  return testsupport::run(argv, opts);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the last newline, so a file of 1503 newline-ended lines gives 1503 entries.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// A mono response with one-sample lobes of alternating sign, n + 1 samples
// giving n lobes. Amplitudes (m + 1) / 4096 are exact in float, so every lobe
// value prints differently and identifies its lobe.
std::vector<float> alternating(int lobes) {
  std::vector<float> s(lobes + 1);
  // alternating(3) gives 1/4096, −2/4096, 3/4096 and −4/4096: every neighbour pair changes sign.
  for (int m = 0; m <= lobes; ++m) s[m] = (m % 2 ? -1.0f : 1.0f) * (m + 1) / 4096.0f;
  return s;
}

// Lobe k's printed value: the sum runs over the sample that changes sign, so
// lobe 0 holds samples 0 and 1 and every later lobe k holds sample k + 1.
std::string lobe_value(const std::vector<float>& s, int k) {
  // Example: lobe 0 is (1 − 2) / 4096 = −0.000244, and lobe 1 is s[2] = 3/4096, printed as
  // 0.000732.
  const float v = k == 0 ? s[0] + s[1] : s[k + 1];
  char buf[32];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

}  // namespace

TEST(Irconvert, OutputNameFollowsInputOrOption) {
  TempDir dir;
  // The subfolder checks that the default output lands beside the input, as dir/hall.rvb.
  ASSERT_EQ(0, system(("mkdir " + dir.file("dir")).c_str()));
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("dir/hall.wav"), 44100, 1, FLOAT_WAV,
                                             {0.5f, -0.5f, 0.5f}));
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"-i", "dir/hall.wav"}, "dir/hall.rvb"},
      {{"--input", "dir/hall.wav", "--output", "x.txt"}, "x.txt"},
      {{"-o", "y.txt", "-i", "dir/hall.wav"}, "y.txt"},
  };
  for (const auto& c : cases) {
    const RunResult r = irconvert(c.args, dir);
    EXPECT_EQ(0, r.exit_status) << c.output << r.err;
    const auto lines = lines_of(read_file(dir.file(c.output)));
    // 1503 lines: the input name, the statistics, the count 1500 and 1500 points.
    ASSERT_EQ(1503u, lines.size()) << c.output;
    EXPECT_EQ("dir/hall.wav", lines[0]);  // the name as typed
    EXPECT_EQ("1500", lines[2]);
  }
}

TEST(Irconvert, ThreeSignChangesThenZeroLines) {
  TempDir dir;
  // Crossings at samples 2, 4 and 6; the lobe still open at the end is dropped.
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("ir.wav"), 8000, 1, FLOAT_WAV,
                                             {0.5f, 0.25f, -0.5f, -0.25f, 0.75f, 0.5f, -1.0f, -1.0f}));
  const RunResult r = irconvert({"-i", "ir.wav"}, dir);
  ASSERT_EQ(0, r.exit_status) << r.err;
  // incr is printed before it is reset: 1500 / 3 = 500; with fewer than 1500 lobes it becomes 1,
  // so quality equals compression, 3 × 100 / 8 = 37.5.
  EXPECT_EQ("incr: 500.000000\nCompression: 37.50%\nQuality : 37.50%\n", r.out);
  EXPECT_EQ(0u, r.err.find("\nirconvert convert Reverb IR wav files to the Stompvault file format.\n"));

  const auto lines = lines_of(read_file(dir.file("ir.rvb")));
  ASSERT_EQ(1503u, lines.size());
  EXPECT_EQ("ir.wav", lines[0]);
  EXPECT_EQ("37.500000,37.500000", lines[1]);
  EXPECT_EQ("1500", lines[2]);
  EXPECT_EQ("0.000250,0.250000", lines[3]);
  EXPECT_EQ("0.000500,0.500000", lines[4]);
  EXPECT_EQ("0.000750,-0.500000", lines[5]);
  // With incr 1 the first burst writes 26 lines; positions past the third lobe print zeros, and
  // later bursts also find no lobes.
  for (size_t i = 6; i < lines.size(); ++i) ASSERT_EQ("0.000000,0.000000", lines[i]) << i;
}

// How frames are turned into samples before the sign test.
TEST(Irconvert, ChannelsAreAveragedOnlyForStereo) {
  struct Case {
    const char* name;
    int channels;
    std::vector<float> samples;
    std::vector<std::string> points;
  } cases[] = {
      // Means 1, 0, -1, -0.75, 0.5: the zero frame hides the first change.
      {"stereo", 2, {1, 1, 0.5f, -0.5f, -1, -1, -1, -0.5f, 1, 0}, {"0.004000,-0.250000"}},
      // Three channels are walked sample by sample as one.
      {"three", 3, {1, -1, 1, -1, 1, -1},
       {"0.001000,0.000000", "0.002000,1.000000", "0.003000,-1.000000", "0.004000,1.000000",
        "0.005000,-1.000000"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_float_sound(dir.file("ir.wav"), 1000, c.channels, FLOAT_WAV,
                                               c.samples));
    const RunResult r = irconvert({"-i", "ir.wav"}, dir);
    ASSERT_EQ(0, r.exit_status) << c.name << r.err;
    const auto lines = lines_of(read_file(dir.file("ir.rvb")));
    ASSERT_EQ(1503u, lines.size()) << c.name;
    for (size_t p = 0; p < c.points.size(); ++p) EXPECT_EQ(c.points[p], lines[3 + p]) << c.name;
    // The line after the expected points is already filler.
    EXPECT_EQ("0.000000,0.000000", lines[3 + c.points.size()]) << c.name;
  }
}

// Without a sign change (or without any sample) there is no lobe.
TEST(Irconvert, NoSignChangePrintsInfAndZeroLines) {
  struct Case {
    const char* name;
    std::vector<float> samples;
  } cases[] = {
      {"dc", std::vector<float>(1000, 0.25f)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_float_sound(dir.file("dc.wav"), 44100, 1, FLOAT_WAV, c.samples));
    const RunResult r = irconvert({"-i", "dc.wav"}, dir);
    ASSERT_EQ(0, r.exit_status) << c.name << r.err;
    // With no lobes, 1500 / 0 prints as inf; incr is then reset to 1, so quality is 0 × 1 and not
    // the NaN of 0 × inf.
    EXPECT_EQ("incr: inf\nCompression: 0.00%\nQuality : 0.00%\n", r.out) << c.name;
    const auto lines = lines_of(read_file(dir.file("dc.rvb")));
    ASSERT_EQ(1503u, lines.size()) << c.name;
    // The empty file also gives compression 0, because the converter guards the division by zero
    // frames.
    EXPECT_EQ("0.000000,0.000000", lines[1]) << c.name;
    for (size_t i = 3; i < lines.size(); ++i) ASSERT_EQ("0.000000,0.000000", lines[i]) << c.name << i;
  }
}

// 3000 lobes: incr 0.5, so the cursor passes the count written every other
// position. The thinning is replayed here from its description, with the C
// library's default random sequence (the same as seed 1).
TEST(Irconvert, ThinningOf3000LobesStartsDenseThenBursts) {
  TempDir dir;
  const int lobes = 3000;
  const std::vector<float> s = alternating(lobes);
  // alternating(3000) writes 3001 samples, giving 3000 crossings; incr is 1500 / 3000 = 0.5.
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("long.wav"), 48000, 1, FLOAT_WAV, s));
  const RunResult r = irconvert({"-i", "long.wav"}, dir);
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(0u, r.out.find("incr: 0.500000\n")) << r.out;

  // The replay needs the converter's unseeded sequence, which the C standard makes equal to seed
  // 1.
  std::srand(1);
  std::vector<int> expected;
  float cursor = 0.0f, limit = 25.0f;
  double spread = 10.0;
  for (int i = 0; i < lobes; ++i) {
    cursor += 0.5f;
    if (cursor <= static_cast<float>(expected.size())) continue;
    for (int k = 0; k <= limit; ++k)
      if (expected.size() < 1500) expected.push_back(i + k);
    // 0x1p-31f equals the converter's 1 / 2147483648, and trunc matches its cast to long for these
    // non-negative values.
    const float u = static_cast<float>(std::rand()) * 0x1p-31f;
    limit = std::trunc(static_cast<double>(u) * spread);
    spread *= 0.99;
  }
  ASSERT_EQ(1500u, expected.size());

  std::map<std::string, int> lobe_of;
  // Every lobe prints a different value, so each written line can be mapped back to its lobe
  // index.
  for (int k = 0; k < lobes; ++k) lobe_of[lobe_value(s, k)] = k;
  const auto lines = lines_of(read_file(dir.file("long.rvb")));
  ASSERT_EQ(1503u, lines.size());
  std::vector<int> got;
  for (size_t i = 3; i < lines.size(); ++i) {
    const auto it = lobe_of.find(lines[i].substr(lines[i].find(',') + 1));
    ASSERT_NE(lobe_of.end(), it) << lines[i];
    got.push_back(it->second);
  }
  // At position 0 the cursor 0.5 exceeds 0 written, and the first limit of 25 writes lobes 0 to
  // 25.
  for (int k = 0; k < 26; ++k) EXPECT_EQ(k, got[k]);
  EXPECT_EQ(52, got[26]);  // cursor 26.5 first passes 26 written at position 52
  EXPECT_EQ(expected, got);
}

// rand() is never seeded, so the thinning and the whole file must repeat byte for byte.
TEST(Irconvert, SecondRunGivesIdenticalFile) {
  TempDir dir;
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("ir.wav"), 44100, 1, FLOAT_WAV,
                                             alternating(5000)));
  ASSERT_EQ(0, irconvert({"-i", "ir.wav", "-o", "a.rvb"}, dir).exit_status);
  ASSERT_EQ(0, irconvert({"-i", "ir.wav", "-o", "b.rvb"}, dir).exit_status);
  const std::string a = read_file(dir.file("a.rvb"));
  EXPECT_EQ(1503u, lines_of(a).size());
  EXPECT_EQ(a, read_file(dir.file("b.rvb")));
}

TEST(Irconvert, CommandLinesRefusedOrAnswered) {
  // 128 characters fill the 128-byte buffer with no room for the terminating zero, so the name is
  // refused.
  const std::string long_name(128, 'n');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // expected within standard error
  } cases[] = {
      {{"-h"}, 0, "Usage: irconvert -i [Input File] [-o] [Output File]\n\n"
                  "  -h ,     --help \t\t\t display command-line help and exit\n"
                  "  -i ,     --input \t\t\t Input File\n"
                  "  -o ,     --output \t\t\t Output File\n\n"},
      {{}, 0, "Try 'irconvert --help' for usage options.\n"},
      {{"ir.wav"}, 0, "Try 'irconvert --help' for usage options.\n"},
      {{"-o", "x.rvb"}, 1, "no input file given"},
      {{"-i", "missing.wav"}, 1, "cannot open input file missing.wav"},
      {{"-i", "notsound.wav"}, 1, "cannot open input file notsound.wav"},
      {{"-i", "ir.wav", "-o", "nodir/x.rvb"}, 1, "cannot create output file nodir/x.rvb"},
      {{"-i", long_name}, 1, "longer than 127 characters"},
      {{"-i", "ir.wav", "-o", long_name}, 1, "longer than 127 characters"},
      {{"-i", "a.w"}, 1, "too short"},
      {{"-i", "sub/irw"}, 1, "no extension to replace"},  // would write sub.rvb
      // the cut would leave a hidden, nameless irs/.rvb, or room..rvb
      {{"-i", "irs/hall"}, 1, "input name irs/hall has no four-character extension to replace (the output would be "
                              "irs/.rvb); give the output name with -o\n"},
      {{"-i", "room.aiff"}, 1, "(the output would be room..rvb)"},
      {{"-i", "hall"}, 1, "(the output would be .rvb)"},
      {{"-i", "same.rvb"}, 1, "would replace the input"},
      {{"-i", "ir.wav", "-o", "ir.wav"}, 1, "would replace the input"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* name : {"ir.wav", "a.w", "same.rvb"})
      ASSERT_TRUE(testsupport::write_float_sound(dir.file(name), 8000, 1, FLOAT_WAV, {0.5f, -0.5f}));
    testsupport::write_file(dir.file("notsound.wav"), "not a sound file");
    ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
    // The last four characters "/irw" hold a slash, so the extension cut would reach into the
    // folder part.
    ASSERT_TRUE(testsupport::write_float_sound(dir.file("sub/irw"), 8000, 1, FLOAT_WAV, {0.5f, -0.5f}));
    ASSERT_EQ(0, mkdir(dir.file("irs").c_str(), 0755));
    for (const char* name : {"irs/hall", "room.aiff", "hall"})
      ASSERT_TRUE(testsupport::write_float_sound(dir.file(name), 8000, 1, FLOAT_WAV, {0.5f, -0.5f}));
    // same.rvb is an input whose default output is itself; it must come through unchanged.
    const std::string before = read_file(dir.file("same.rvb"));
    const std::string label = c.args.empty() ? "(none)" : c.args.back();

    const RunResult r = irconvert(c.args, dir);
    EXPECT_EQ(c.status, r.exit_status) << label << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << label << r.err;
    // Standard output only receives the statistics after a successful read, and help and usage go
    // to standard error, so every case here leaves it empty.
    EXPECT_EQ("", r.out) << label;
    EXPECT_FALSE(file_exists(dir.file("ir.rvb"))) << label;
    EXPECT_FALSE(file_exists(dir.file("x.rvb"))) << label;
    EXPECT_FALSE(file_exists(dir.file("sub.rvb"))) << label;
    // None of the outputs that a refused name would have produced may exist.
    for (const char* made : {"irs/.rvb", "room..rvb", ".rvb"}) EXPECT_FALSE(file_exists(dir.file(made))) << label;
    EXPECT_EQ(before, read_file(dir.file("same.rvb"))) << label;
  }
}

TEST(Irconvert, FailedWriteIsReportedAndLeavesNoFile) {
  TempDir dir;
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("ir.wav"), 8000, 1, FLOAT_WAV, {0.5f, -0.5f}));
  // The 1503 lines take about 27 kB; fixtures are written before the limit.
  const RunResult r = irconvert({"-i", "ir.wav"}, dir, 4096);
  // After a failed write the converter deletes the output before exiting with status 1.
  EXPECT_EQ(1, r.exit_status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("error writing output file ir.rvb")) << r.err;
  EXPECT_FALSE(file_exists(dir.file("ir.rvb")));
}

// Both converters answer --version with one line on standard output.
TEST(Irconvert, VersionOfBothConverters) {
  // Only the long option is used; irconvert's short option string has no V.
  for (const std::string program : {"irconvert", "bankupgrade"}) {
    const RunResult r = testsupport::run({testsupport::bin_path(program), "--version"});
    EXPECT_EQ(0, r.exit_status) << program;
    EXPECT_EQ(program + " " + SILLAGE_VERSION + "\n", r.out);
  }
}
