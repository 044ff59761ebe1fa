// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// fsconv as a user runs it: command lines, messages, exit statuses, files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <thread>

#include "cpu.h"
#include "filebuffer.h"
#include "process.h"
#include "resampler.h"
#include "signal.h"
#include "soundfile.h"
#include "tempdir.h"

using testsupport::bin_path;
using testsupport::file_exists;
using testsupport::RunOptions;
using testsupport::TempDir;
using testsupport::read_shorts;
using testsupport::read_sound;
using testsupport::Sound;
using testsupport::write_sound;

namespace {

testsupport::RunResult run_tool(const std::string& program, std::vector<std::string> args,
                                const RunOptions& opts = {}) {
  args.insert(args.begin(), bin_path(program));
  return testsupport::run(args, opts);
}

testsupport::RunResult fsconv(std::vector<std::string> args, const RunOptions& opts = {}) {
  return run_tool("fsconv", std::move(args), opts);
}

// The converter's filter length in input frames, which sets the lead-in and flush.
double filter_length(int in_rate, int out_rate) {
  Resampler r;
  EXPECT_EQ(r.setup(in_rate, out_rate, 1, 96), 0);
  return r.inpsize();
}

// The names in a folder, sorted: shows that no temporary file is left.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const Sound kShortTone = {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(2000, 0.25f)};

struct Fixture {
  TempDir dir;
  std::string in = dir.file("in.wav");
  std::string out = dir.file("out.wav");
  explicit Fixture(const Sound& s = kShortTone) { EXPECT_TRUE(write_sound(in, s)); }
};

TEST(Fsconv, UsageText) {
  const char* usage =
      "\n"
      "fsconv 0.4.0\n"
      "Part of the sillage audio tools, with their own resampler.\n"
      "Usage: fsconv <options> <input file> <output file>.\n"
      "Options:\n"
      "  Display this text:     --help\n"
      "  Output file type:      --caf, --wav, --amb\n"
      "  Output sample rate:    --rate <sample rate>\n"
      "  Output sample format:  --16bit, --24bit, --float\n"
      "  Dither type (16 bit):  --rec, --tri, --lips\n"
      "  Add zero padding :     --pad\n"
      "The default output file format is wav, 24-bit, no dithering.\n"
      "Integer output formats are clipped, float output is not.\n"
      "\n";
  auto r = fsconv({"--help"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, usage);
  EXPECT_EQ(r.out, "");

  r = fsconv({"--4bit", "a", "b"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("4bit"), std::string::npos);  // the parser's own diagnostic first
  EXPECT_TRUE(r.err.size() > strlen(usage) && r.err.compare(r.err.size() - strlen(usage), std::string::npos, usage) == 0);

  r = fsconv({"a", "b", "--rate"});  // missing argument: the parser complains, then usage
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Usage: fsconv"), std::string::npos);
}

// --version names the kernel in use: each one this processor has by name,
// and the automatic choice, with one warning line, for any other name.
TEST(Fsconv, VersionNamesTheResamplerKernel) {
  const std::string best = vorel::isa_name(vorel::available_isas().back());
  struct Case { std::string env; std::string kernel; bool warns; };
  std::vector<Case> cases = {{"", best, false}, {"avx9", best, true}, {"AVX2", best, true}};
  for (vorel::Isa isa : vorel::available_isas()) cases.push_back({vorel::isa_name(isa), vorel::isa_name(isa), false});
  if (!vorel::cpu_has(vorel::Isa::avx512)) cases.push_back({"avx512", best, true});
  for (const char* tool : {"fsconv", "centshift"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tool) + " VOREL_KERNEL=" + c.env);
      RunOptions opts;
      if (!c.env.empty()) opts.env = {"VOREL_KERNEL=" + c.env};
      const auto r = run_tool(tool, {"--version"}, opts);
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out, std::string(tool) + " " SILLAGE_VERSION "\nresampler kernel: " + c.kernel + "\n");
      if (c.warns) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("VOREL_KERNEL=" + c.env), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("using " + best), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST(Fsconv, RefusesBadCommandLinesAndRates) {
  Fixture f;
  TempDir d;
  const std::string low = d.file("low.wav");
  ASSERT_TRUE(write_sound(low, {4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(100, 0.1f)}));
  const std::string nodir = d.path() + "/missing/out.wav";
  const std::string text = d.file("notes.txt");
  testsupport::write_file(text, "not a sound\n");

  struct Case { std::vector<std::string> args; std::string err; } cases[] = {
      {{f.in}, "Missing arguments, try --help.\n"},
      {{}, "Missing arguments, try --help.\n"},
      {{f.in, f.out, "extra"}, "Too many arguments, try --help.\n"},
      {{"--rate", "x48000", f.in, f.out}, "Illegal value for --rate option: 'x48000'.\n"},
      {{"--rate", "", f.in, f.out}, "Illegal value for --rate option: ''.\n"},
      // the line after an open failure says why
      {{d.file("nope.wav"), f.out}, "Can't open input file '" + d.file("nope.wav") + "'.\nNo such file or directory\n"},
      {{text, f.out}, "Can't open input file '" + text + "'.\nFormat not recognised.\n"},
      {{"--rate", "48000", low, f.out}, "Input sample 4000 rate is out of range.\n"},
      {{"--rate", "200000", f.in, f.out}, "Output sample rate 200000 is out of range.\n"},
      {{"--rate", "-1", f.in, f.out}, "Output sample rate -1 is out of range.\n"},
      {{"--rate", "7999", f.in, f.out}, "Output sample rate 7999 is out of range.\n"},
      {{"--rate", "99999999999", f.in, f.out}, "Output sample rate 2147483647 is out of range.\n"},
      {{"--rate", "44101", f.in, f.out}, "Sample rate ratio 44101/44100 is not supported.\n"},
      {{f.in, nodir}, "Can't open output file '" + nodir + "'.\nNo such file or directory\n"},
      {{f.in, d.path()}, "Can't open output file '" + d.path() + "'.\nIs a directory\n"},
      {{"--rate", "48000", f.in, nodir}, "Can't open output file '" + nodir + "'.\nNo such file or directory\n"},
  };
  for (const Case& c : cases) {
    const auto r = fsconv(c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(f.out)) << c.err;
  }
}

// Blanks and a sign are accepted, an unambiguous prefix of the option too,
// and kHz with a "k"; any other text after the number is refused, as typed.
TEST(Fsconv, RateSpellings) {
  Fixture f;
  struct Case { const char* rate; int expected; } cases[] = {
      {" 48000", 48000}, {"+48000", 48000}, {"48000 ", 48000}, {"48k", 48000}, {"44.1k", 44100},
      {"22.05K", 22050}, {"96.000k", 96000}, {"48000x", 0}, {"48kHz", 0}, {"44.1", 0}, {"44.1001k", 0}, {"k", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::remove(f.out.c_str());
    const auto r = fsconv({"--ra", c.rate, f.in, f.out});
    if (c.expected) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(read_sound(f.out).rate, c.expected);
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, std::string("Illegal value for --rate option: '") + c.rate + "'.\n");
      EXPECT_FALSE(file_exists(f.out));
    }
  }
}

TEST(Fsconv, SameRateCopiesWithoutChecks) {
  // 4000 Hz is outside the converter's range, but equal rates are a plain copy.
  Sound s{4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5f, 1.0f, -1.0f, 0.25f}};
  Fixture f(s);
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--rate", "4000"}, {"--rate", "0"}, {"--pad"}}) {
    extra.push_back(f.in);
    extra.push_back(f.out);
    const auto r = fsconv(extra);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Sound o = read_sound(f.out);
    EXPECT_EQ(o.rate, 4000);
    EXPECT_EQ(o.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(o.samples.size(), 4u);
    EXPECT_EQ(o.samples[0], 0.5f);
    EXPECT_EQ(o.samples[3], 0.25f);
  }
}

TEST(Fsconv, DefaultCopyClipsTo24Bit) {
  Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {1.5f, -2.0f, 0.5f}});
  ASSERT_EQ(fsconv({f.in, f.out}).exit_status, 0);
  const Sound o = read_sound(f.out);
  EXPECT_EQ(o.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  EXPECT_NEAR(o.samples[0], 1.0f, 1e-6);
  EXPECT_NEAR(o.samples[1], -1.0f, 1e-6);

  ASSERT_EQ(fsconv({"--float", "--caf", f.in, f.out}).exit_status, 0);
  const Sound fl = read_sound(f.out);
  EXPECT_EQ(fl.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
  EXPECT_EQ(fl.samples[0], 1.5f);
}

TEST(Fsconv, KindsAndDitherOptions) {
  Sound quad{48000, 4, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(4 * 3000, 0.0f)};
  Fixture f(quad);
  ASSERT_EQ(fsconv({"--amb", "--16bit", f.in, f.out}).exit_status, 0);
  EXPECT_EQ(read_sound(f.out).format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);

  // Dither on 16-bit output: silence becomes the generator's sequence.
  ASSERT_EQ(fsconv({"--16bit", "--rec", "--tri", f.in, f.out}).exit_status, 0);  // later option wins
  const auto v = read_shorts(f.out);
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(std::vector<short>(v.begin(), v.begin() + 4), (std::vector<short>{1, 1, 1, 1}));
  EXPECT_EQ(v[4], -1);

  // A dither option with 24-bit output is silently ignored.
  const auto r = fsconv({"--rec", "--24bit", f.in, f.out});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const Sound o = read_sound(f.out);
  EXPECT_TRUE(std::all_of(o.samples.begin(), o.samples.end(), [](float x) { return x == 0.0f; }));
}

// Output length and timing: with the lead-in and flush the output is the
// input resampled with no shift, and as long as the input at the new rate;
// --pad keeps the filter's whole response at both ends.
TEST(Fsconv, ConvertedLengthAndAlignment) {
  struct Case { int in_rate, out_rate; } cases[] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {48000, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
    const size_t frames = 40000, k = 20000;
    Sound s{c.in_rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(frames, 0.0f)};
    s.samples[k] = 0.5f;
    Fixture f(s);
    ASSERT_EQ(fsconv({"--float", "--rate", std::to_string(c.out_rate), f.in, f.out}).exit_status, 0);
    const Sound o = read_sound(f.out);
    const double ratio = double(c.out_rate) / c.in_rate;
    const double S = filter_length(c.in_rate, c.out_rate);
    EXPECT_NEAR(double(o.frames()), frames * ratio, 1.0);
    const size_t peak = std::max_element(o.samples.begin(), o.samples.end()) - o.samples.begin();
    EXPECT_NEAR(double(peak), k * ratio, 1.0);

    ASSERT_EQ(fsconv({"--float", "--pad", "--rate", std::to_string(c.out_rate), f.in, f.out}).exit_status, 0);
    const Sound padded = read_sound(f.out);
    EXPECT_NEAR(double(padded.frames()) - double(o.frames()), (S - 1) * ratio, 2.0);
  }
}

// An input of N frames gives exactly ceil(N * out / in) frames, and with
// --pad the filter's whole response, ceil((N + S - 1) * out / in), whichever
// way the end of the output falls against the 16384-frame blocks: on a block
// end, just before or after it, or where the flush runs out as a block fills
// and frames remain that need no more input (5462 and 10923 frames at 16000
// -> 48000).
TEST(Fsconv, OutputLengthIsExactWhereverTheEndFalls) {
  struct Case { int in_rate, out_rate, channels; size_t frames; bool pad; };
  const Case cases[] = {
      {16000, 48000, 1, 5461, false},  {16000, 48000, 1, 5462, false}, {16000, 48000, 2, 5462, false},
      {16000, 48000, 1, 10922, false}, {16000, 48000, 1, 10923, false}, {16000, 48000, 1, 10924, false},
      {44100, 48000, 1, 15051, false}, {44100, 48000, 1, 15052, false}, {44100, 48000, 2, 15053, false},
      {48000, 44100, 1, 17832, false}, {48000, 44100, 1, 17833, false}, {16000, 48000, 1, 0, false},
      {16000, 48000, 1, 1, false},     {16000, 48000, 1, 5462, true},   {44100, 48000, 1, 15052, true},
      {16000, 48000, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate << ", " << c.channels << " ch, "
                                    << c.frames << " frames" << (c.pad ? ", --pad" : ""));
    Fixture f({c.in_rate, c.channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(c.frames * c.channels, 0.25f)});
    std::vector<std::string> args{"--float", "--rate", std::to_string(c.out_rate), f.in, f.out};
    if (c.pad) args.insert(args.begin(), "--pad");
    ASSERT_EQ(fsconv(args).exit_status, 0);
    const unsigned long long span = c.frames + (c.pad ? static_cast<size_t>(filter_length(c.in_rate, c.out_rate)) - 1 : 0);
    const unsigned long long expected = (span * c.out_rate + c.in_rate - 1) / c.in_rate;
    EXPECT_EQ(read_sound(f.out).frames(), expected);
  }
}

TEST(Fsconv, EmptyInputGivesTheFilterTail) {
  Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}});
  ASSERT_EQ(fsconv({"--rate", "48000", "--float", f.in, f.out}).exit_status, 0);
  EXPECT_LE(read_sound(f.out).frames(), 1u);  // nothing to convert but the filter's edges

  ASSERT_EQ(fsconv({"--rate", "48000", "--float", "--pad", f.in, f.out}).exit_status, 0);
  const Sound o = read_sound(f.out);
  EXPECT_NEAR(double(o.frames()), (filter_length(44100, 48000) - 1) * 48000.0 / 44100, 2.0);
  EXPECT_TRUE(std::all_of(o.samples.begin(), o.samples.end(), [](float x) { return x == 0.0f; }));

  ASSERT_EQ(fsconv({"--rate", "48000", "--16bit", "--lips", "--pad", f.in, f.out}).exit_status, 0);
  const auto v = read_shorts(f.out);
  ASSERT_GE(v.size(), 8u);
  EXPECT_EQ(std::vector<short>(v.begin(), v.begin() + 8), (std::vector<short>{1, -2, 1, 0, -1, 2, -1, -1}));
}

TEST(Fsconv, SineStaysClean) {
  struct Case { int in_rate, out_rate; } cases[] = {{44100, 48000}, {48000, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
    const double amp = std::pow(10.0, -1.0 / 20);
    Fixture f({c.in_rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(1000, c.in_rate, c.in_rate, amp)});
    ASSERT_EQ(fsconv({"--float", "--rate", std::to_string(c.out_rate), f.in, f.out}).exit_status, 0);
    const Sound o = read_sound(f.out);
    EXPECT_LT(thd_n_db(o.samples, 1000, c.out_rate, 2000, o.frames() - 2000), -100.0);
  }
}

TEST(Fsconv, RefusesToOverwriteItsInput) {
  Fixture f;
  const std::string before = testsupport::read_file(f.in);
  const std::string link = f.dir.file("link.wav"), hard = f.dir.file("hard.wav");
  ASSERT_EQ(symlink(f.in.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(f.in.c_str(), hard.c_str()), 0);
  for (const std::string& out : {f.in, link, hard, f.dir.path() + "/./in.wav"}) {
    for (const char* rate : {"44100", "48000"}) {
      const auto r = fsconv({"--rate", rate, f.in, out});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, "Output file '" + out + "' is the input file.\n");
      EXPECT_EQ(testsupport::read_file(f.in), before);
    }
  }
}

TEST(Fsconv, FailingWriteIsAnError) {
  Fixture f({44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(440, 44100, 2 * 44100 * 2, 0.5)});
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--rate", "48000"}, {"--16bit", "--lips"}}) {
    args.push_back(f.in);
    args.push_back(f.out);
    RunOptions small;
    small.fsize_limit = 100000;
    const auto r = fsconv(args, small);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error writing output file '" + f.out + "'.\nFile too large\n");
    EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"in.wav"}));
  }
}

TEST(Fsconv, ReadErrorIsNotTheEnd) {
  // Four times the read buffer, failing in its third fill.
  Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sine(440, 44100, 2 * FileBuffer::SIZE, 0.5)});
  RunOptions failing;
  failing.env = {std::string("LD_PRELOAD=") + FAILING_READ_LIB, "FAIL_READ_PATH=" + f.in,
                 "FAIL_READ_AFTER=" + std::to_string(FileBuffer::SIZE * 5 / 2),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const char* rate : {"44100", "48000"}) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(testing::Message() << rate << (earlier ? ", over an earlier output" : ""));
      std::remove(f.out.c_str());
      if (earlier) testsupport::write_file(f.out, "earlier");
      const auto r = fsconv({"--rate", rate, f.in, f.out}, failing);
      EXPECT_EQ(r.exit_status, 1) << r.err;
      EXPECT_EQ(r.err, "Error reading input file '" + f.in + "'.\nInput/output error\n");
      // No partial file under the output's name, an earlier one untouched, no leftovers.
      if (earlier) {
        EXPECT_TRUE(testsupport::read_file(f.out) == "earlier");
        EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
      } else {
        EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"in.wav"}));
      }
    }
  }
}

// Under a shell's `ulimit -f` SIGXFSZ is fatal unless the program ignores it
// itself: both commands must report the failed write like a full disk, and
// an earlier file of the output's name must survive whole.
TEST(Fsconv, FileSizeLimitFailsCleanlyOverAnEarlierOutput) {
  Fixture f({44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(440, 44100, 2 * 44100 * 2, 0.5)});
  struct Case { std::string program; std::vector<std::string> args; } cases[] = {
      {"fsconv", {}}, {"fsconv", {"--rate", "48000"}}, {"centshift", {"--16bit", "--lips"}}, {"centshift", {"--cent", "100"}},
  };
  RunOptions limited;
  limited.fsize_limit = 100000;
  limited.default_sigxfsz = true;
  for (Case c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    testsupport::write_file(f.out, "earlier output");
    c.args.push_back(f.in);
    c.args.push_back(f.out);
    const auto r = run_tool(c.program, c.args, limited);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error writing output file '" + f.out + "'.\nFile too large\n");
    EXPECT_TRUE(testsupport::read_file(f.out) == "earlier output");
    EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  }
}

// A finished output replaces an earlier file of its name and keeps that
// file's permissions and owner; through a link it lands in the link's target; a
// device is written directly.
TEST(Fsconv, FinishedOutputTakesItsPlace) {
  Fixture f;
  testsupport::write_file(f.out, "earlier");
  ASSERT_EQ(chmod(f.out.c_str(), 0640), 0);
  const bool root = geteuid() == 0;  // only root can give a file away
  if (root) {
    ASSERT_EQ(chown(f.out.c_str(), 4321, 4322), 0);
  }
  auto r = fsconv({"--rate", "48000", f.in, f.out});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_sound(f.out).rate, 48000);
  struct stat st;
  ASSERT_EQ(stat(f.out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }

  const std::string target = f.dir.file("target.wav"), link = f.dir.file("link.wav");
  testsupport::write_file(target, "earlier");
  ASSERT_EQ(symlink("target.wav", link.c_str()), 0);
  r = fsconv({f.in, link});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_sound(target).frames(), 1000u);

  // A new file gets the permissions the umask leaves.
  const mode_t mask = umask(0);
  umask(mask);
  const std::string fresh = f.dir.file("fresh.wav");
  ASSERT_EQ(fsconv({f.in, fresh}).exit_status, 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  r = fsconv({"--rate", "48000", f.in, "/dev/null"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"fresh.wav", "in.wav", "link.wav", "out.wav", "target.wav"}));
}

// Samples beyond full scale (and NaN) are counted wherever integer output
// clips or clamps them; exactly full scale is not clipping; float output
// never clips.
TEST(Fsconv, WarnsOfClippedSamples) {
  const std::vector<float> three = {1.5f, -2.0f, 0.5f, 1.0f, -1.0f, NAN, 0.25f, 0.0f};
  const std::vector<float> one = {0.0f, 1.0001f, 1.0f};
  const std::string three_err = "Warning: 3 samples were clipped to full scale.\n";
  struct Case { std::string program; std::vector<std::string> args; std::vector<float> samples; std::string err; } cases[] = {
      {"fsconv", {}, three, three_err},
      {"fsconv", {"--16bit"}, three, three_err},
      {"fsconv", {"--16bit", "--rec"}, three, three_err},
      {"fsconv", {"--16bit", "--lips"}, three, three_err},
      {"centshift", {"--16bit", "--tri"}, three, three_err},
      {"fsconv", {"--float"}, three, ""},
      {"fsconv", {}, one, "Warning: 1 sample was clipped to full scale.\n"},
      {"fsconv", {}, {0.5f, -1.0f, 1.0f}, ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args) + " " + testing::PrintToString(c.samples));
    Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.samples});
    c.args.push_back(f.in);
    c.args.push_back(f.out);
    const auto r = run_tool(c.program, c.args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, c.err);
  }

  // Converted, a sine at twice full scale lies beyond it two thirds of the time.
  Fixture f({44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(441, 44100, 44100, 2.0)});
  for (const std::string program : {"fsconv", "centshift"}) {
    const auto r = run_tool(program, {program == "fsconv" ? "--rate" : "--cent", program == "fsconv" ? "48000" : "-100",
                                      f.in, f.out});
    ASSERT_EQ(r.exit_status, 0);
    unsigned long long clipped = 0;
    char rest[64] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str(), "Warning: %llu samples were clipped to full scale.%63[^!]", &clipped, rest), 2)
        << r.err;
    EXPECT_STREQ(rest, "\n");
    const double share = double(clipped) / read_sound(f.out).frames();
    EXPECT_NEAR(share, 2.0 / 3, 0.01) << program;
  }
}

// libsndfile reads a WAVE file that ends before its data chunk does without
// a word; the commands say how much the header promised and how much came.
TEST(Fsconv, WarnsOfATruncatedInput) {
  TempDir d;
  const std::string in = d.file("in.wav"), out = d.file("out.wav");
  ASSERT_TRUE(write_sound(in, {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(2 * 10000, 0.25f)}));
  const std::string whole = testsupport::read_file(in);
  const size_t header = whole.size() - 10000 * 4;
  testsupport::write_file(in, whole.substr(0, header + 6000 * 4 + 2));  // and half a frame
  const std::string warning =
      "Warning: input file '" + in + "' is truncated: its header promises 10000 frames, it holds 6000.\n";
  struct Case { std::string program; std::vector<std::string> args; } cases[] = {
      {"fsconv", {}}, {"fsconv", {"--rate", "48000"}}, {"centshift", {"--cent", "100"}}, {"centshift", {}}};
  for (Case c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    c.args.push_back(in);
    c.args.push_back(out);
    const auto r = run_tool(c.program, c.args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, warning);
  }
  EXPECT_EQ(read_sound(out).frames(), 6000u);

  // Whole files of other layouts (extensible header, fact and peak chunks) pass quietly.
  const Sound whole_files[] = {
      {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(2 * 10000, 0.25f)},
      {44100, 4, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, std::vector<float>(4 * 3001, 0.25f)},
      {44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, std::vector<float>(3001, 0.25f)},
  };
  for (const Sound& s : whole_files) {
    ASSERT_TRUE(write_sound(in, s));
    const auto r = fsconv({"--rate", "48000", in, out});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "") << s.format;
  }
}

// The output is always WAVE or CAF, whatever its name: a name that says
// another known kind is pointed out.
TEST(Fsconv, WarnsWhenTheNameSaysAnotherKind) {
  Fixture f;
  struct Case { std::string program; std::vector<std::string> options; std::string name, written, named; } cases[] = {
      {"fsconv", {"--rate", "48000"}, "x.flac", "WAVE", "FLAC"},
      {"fsconv", {}, "x.AIFF", "WAVE", "AIFF"},
      {"fsconv", {}, "x.caf", "WAVE", "CAF"},
      {"centshift", {"--caf"}, "x.wav", "CAF", "WAVE"},
      {"fsconv", {"--caf"}, "x.mp3", "CAF", "MP3"},
      {"fsconv", {"--caf"}, "x.CAF", "", ""},
      {"fsconv", {"--amb"}, "x.amb", "", ""},
      {"centshift", {}, "x.Wav", "", ""},
      {"fsconv", {}, "x.raw", "", ""},
      {"fsconv", {}, "noext", "", ""},
      {"fsconv", {}, ".flac", "", ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = f.dir.file(c.name);
    c.options.push_back(f.in);
    c.options.push_back(out);
    const auto r = run_tool(c.program, c.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, c.written.empty() ? "" : "Warning: output file '" + out + "' is written as " + c.written + ", not " +
                                                  c.named + " as its name says.\n");
    EXPECT_EQ(read_sound(out).frames(), c.options[0] == "--rate" ? 1089u : 1000u);
  }
}

// A conversion reading from a pipe that waits for more input: the folder
// holds the pipe, the half-fed input and, while fsconv runs, its temporary
// output file.
struct StalledConversion {
  TempDir dir;
  std::string fifo = dir.file("in.fifo"), out = dir.file("out.wav");
  std::string bytes;
  int writer = -1;
  pid_t pid = -1;

  explicit StalledConversion(size_t frames = 100000) {
    signal(SIGPIPE, SIG_IGN);  // a converter that died early must not take the test with it
    const std::string src = dir.file("src.wav");
    EXPECT_TRUE(write_sound(src, {44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(frames, 0.25f)}));
    bytes = testsupport::read_file(src);
    std::remove(src.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }
  ~StalledConversion() {
    if (writer >= 0) close(writer);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Opens the pipe for writing (which waits for the reader) and writes the
  // first `count` bytes; the descriptor stays open.
  void feed(size_t count) {
    if (writer < 0) writer = open(fifo.c_str(), O_WRONLY);
    for (size_t done = 0; done < count;) {
      const ssize_t n = write(writer, bytes.data() + done, count - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  void feed_rest(size_t from) {
    const ssize_t n = write(writer, bytes.data() + from, bytes.size() - from);
    EXPECT_EQ(static_cast<size_t>(n), bytes.size() - from);
    close(writer);
    writer = -1;
  }
  // Starts fsconv with the given signals ignored, as nohup or a shell's
  // background job leaves them, and waits until half the input is in and
  // its temporary output exists.
  void start(const std::vector<int>& ignored = {}) {
    const std::string program = bin_path("fsconv");
    pid = fork();
    if (pid == 0) {
      // As a shell starts it: every signal at its default (this test program
      // ignores SIGPIPE), then the ones asked for ignored.
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      for (int sig : ignored) signal(sig, SIG_IGN);
      const rlimit no_core{0, 0};  // SIGQUIT's default action dumps core
      setrlimit(RLIMIT_CORE, &no_core);
      execl(program.c_str(), "fsconv", fifo.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    feed(bytes.size() / 2);
    for (int i = 0; i < 500 && list_dir(dir.path()).size() < 2; ++i) usleep(10000);
    EXPECT_EQ(list_dir(dir.path()).size(), 2u);  // the temporary output beside the pipe
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

TEST(Fsconv, PipeInputIsReadOnce) {
  StalledConversion c;
  std::thread writer([&] { c.feed(c.bytes.size()); close(c.writer); c.writer = -1; });
  const auto r = fsconv({"--rate", "48000", c.fifo, c.out});
  writer.join();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_sound(c.out).frames(), 108844u);  // ceil(100000 * 48000 / 44100)
}

// Every signal whose default action ends the program still ends it, as the
// shell expects to see, and takes the temporary output with it.
TEST(Fsconv, FatalSignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(sig));
    StalledConversion c;
    c.start();
    kill(c.pid, sig);
    const int status = c.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(list_dir(c.dir.path()), (std::vector<std::string>{"in.fifo"}));
  }
}

// A signal ignored when the program starts (nohup, a background job that
// Ctrl-C must not reach) stays ignored: the conversion goes on to the end.
TEST(Fsconv, SignalsIgnoredAtStartStayIgnored) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    StalledConversion c;
    c.start({sig});
    kill(c.pid, sig);
    usleep(100000);
    c.feed_rest(c.bytes.size() / 2);
    const int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_sound(c.out).frames(), 100000u);
    EXPECT_EQ(list_dir(c.dir.path()), (std::vector<std::string>{"in.fifo", "out.wav"}));
  }
}

// The progress line: drawn on a terminal when the conversion takes a while
// (here the input stalls for 2.5 s after its first third), percent done and
// time left on one line, erased at the end; never on a pipe, and not for a
// conversion that is over at once.
TEST(Fsconv, ProgressLineOnlyOnATerminalForLongConversions) {
  struct Case { const char* what; bool terminal; useconds_t stall; bool shown; } cases[] = {
      {"terminal, slow", true, 2500000, true},
      {"pipe, slow", false, 2500000, false},
      {"terminal, quick", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StalledConversion conv(441000);
    int reader = -1, err_pipe[2] = {-1, -1};
    if (!c.terminal) {
      ASSERT_EQ(pipe(err_pipe), 0);
    }
    const std::string program = bin_path("fsconv");
    const pid_t pid = c.terminal ? forkpty(&reader, nullptr, nullptr, nullptr) : fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!c.terminal) dup2(err_pipe[1], STDERR_FILENO);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      execl(program.c_str(), "fsconv", "--rate", "48000", conv.fifo.c_str(), conv.out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    conv.pid = pid;
    if (!c.terminal) {
      close(err_pipe[1]);
      reader = err_pipe[0];
    }
    const size_t first = conv.bytes.size() / 3;
    conv.feed(first);
    usleep(c.stall);
    conv.feed_rest(first);
    std::string err;
    char buf[256];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(reader);
    const int status = conv.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err;
    EXPECT_EQ(read_sound(conv.out).frames(), 480000u);
    if (!c.shown) {
      EXPECT_EQ(err, "");
      continue;
    }
    // "\r 33% done, 0:05 left " (perhaps redrawn), then blanks over it.
    const std::string erase = "\r" + std::string(35, ' ') + "\r";
    ASSERT_GT(err.size(), erase.size());
    EXPECT_EQ(err.substr(err.size() - erase.size()), erase);
    const std::string line = err.substr(0, err.size() - erase.size());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    int percent = -1, minutes = -1, seconds = -1;
    const size_t last = line.rfind('\r');
    ASSERT_NE(last, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + last, "\r%d%% done, %d:%d left ", &percent, &minutes, &seconds), 3) << line;
    EXPECT_GE(percent, 30);
    EXPECT_LE(percent, 100);
    EXPECT_LE(minutes * 60 + seconds, 10);
  }
}

// What the input announced against what it gave: a CAF file read from a
// pipe announces its frames and gives none (libsndfile cannot read it so),
// which is an error that leaves no output; a WAVE file cut short in a pipe
// is converted with the truncation warning; a WAVE header whose block_align
// is wrong (libsndfile reads by channels x bytes per sample) is whole; whole
// files of every kind pass quietly.
TEST(Fsconv, FramesReadAreCheckedAgainstTheAnnouncedCount) {
  TempDir d;
  const std::string out = d.file("out.wav");
  auto file_of = [&](const Sound& s, const char* name) {
    const std::string path = d.file(name);
    EXPECT_TRUE(write_sound(path, s)) << name;
    const std::string bytes = testsupport::read_file(path);
    std::remove(path.c_str());
    return bytes;
  };
  const Sound stereo16{44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(2 * 10000, 0.25f)};
  const std::string wav = file_of(stereo16, "s.wav");
  const std::string caf = file_of({44100, 2, SF_FORMAT_CAF | SF_FORMAT_PCM_16, stereo16.samples}, "s.caf");
  std::string bad_align = wav;
  ASSERT_EQ(bad_align.substr(12, 4), "fmt ");
  bad_align[32] = 2;  // block_align: 2 instead of 4
  struct Case {
    const char* what;
    std::string bytes, name;
    bool through_pipe;
    int status;
    std::string err;  // "IN" stands for the input's path
    size_t frames;
  } cases[] = {
      {"CAF from a pipe", caf, "in.caf", true, 1,
       "Error reading input file 'IN'.\nIts header promises 10000 frames; none could be read.\n", 0},
      {"WAVE cut short in a pipe", wav.substr(0, wav.size() - 4000 * 4), "in.wav", true, 0,
       "Warning: input file 'IN' is truncated: its header promises 10000 frames, it holds 6000.\n", 6000},
      {"WAVE from a pipe", wav, "in.wav", true, 0, "", 10000},
      {"CAF file", caf, "in.caf", false, 0, "", 10000},
      {"wrong block_align", bad_align, "in.wav", false, 0, "", 10000},
      {"wrong block_align from a pipe", bad_align, "in.wav", true, 0, "", 10000},
      {"FLAC", file_of({44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, std::vector<float>(10000, 0.25f)}, "s.flac"),
       "in.flac", false, 0, "", 10000},
      {"Ogg Vorbis", file_of({44100, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS, sine(440, 44100, 10000, 0.5)}, "s.ogg"),
       "in.ogg", false, 0, "", 10000},
      {"AIFF", file_of({44100, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, std::vector<float>(10000, 0.25f)}, "s.aiff"),
       "in.aiff", false, 0, "", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in = d.file(c.name);
    std::thread writer;
    if (c.through_pipe) {
      in = d.file("in.fifo");
      ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
      writer = std::thread([&] {
        const int w = open(in.c_str(), O_WRONLY);
        for (size_t done = 0; done < c.bytes.size();) {
          const ssize_t n = write(w, c.bytes.data() + done, c.bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        close(w);
      });
    } else {
      testsupport::write_file(in, c.bytes);
    }
    const auto r = fsconv({in, out});
    if (writer.joinable()) writer.join();
    EXPECT_EQ(r.exit_status, c.status);
    std::string err = c.err;
    if (err.find("IN") != std::string::npos) err.replace(err.find("IN"), 2, in);
    EXPECT_EQ(r.err, err);
    if (c.frames) {
      EXPECT_EQ(read_sound(out).frames(), c.frames);
    } else {
      EXPECT_FALSE(file_exists(out));
    }
    std::remove(out.c_str());
    std::remove(in.c_str());
  }
}

// Formats libsndfile recognises only by their name's extension convert too.
TEST(Fsconv, FormatsKnownByTheirExtensionConvert) {
  TempDir d;
  std::string vox(4000, '\0');
  for (size_t i = 0; i < vox.size(); ++i) vox[i] = static_cast<char>(i * 37 + 11);
  testsupport::write_file(d.file("speech.vox"), vox);  // headerless VOX ADPCM: two samples a byte
  ASSERT_TRUE(write_sound(d.file("speech.gsm"), {8000, 1, SF_FORMAT_RAW | SF_FORMAT_GSM610, sine(300, 8000, 1600, 0.5)}));
  struct Case { const char* name; size_t frames; } cases[] = {{"speech.vox", 8000}, {"speech.gsm", 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = d.file("out.wav");
    auto r = fsconv({d.file(c.name), out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Sound o = read_sound(out);
    EXPECT_EQ(o.rate, 8000);
    EXPECT_EQ(o.frames(), c.frames);
    r = fsconv({"--rate", "16000", d.file(c.name), out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_sound(out).frames(), 2 * c.frames);
  }
}

// Output names no WAVE or CAF file can be written to are refused before
// any work, saying why; nothing is created.
TEST(Fsconv, RefusesOutputsItCannotWrite) {
  Fixture f;
  const std::string fifo = f.dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string stream =
      "WAVE and CAF files cannot be written to standard output or a pipe: their header is completed at the end.\n";
  struct Case { std::string out, err; } cases[] = {
      {"", "Can't open output file ''.\nAn empty name names no file.\n"},
      {"-", "Can't open output file '-'.\n" + stream},
      {fifo, "Can't open output file '" + fifo + "'.\n" + stream},  // no reader: it would wait for ever
  };
  for (const Case& c : cases) {
    for (const char* program : {"fsconv", "centshift"}) {
      SCOPED_TRACE(std::string(program) + " '" + c.out + "'");
      RunOptions in_dir;
      in_dir.cwd = f.dir.path();
      in_dir.timeout_seconds = 10;
      const auto r = run_tool(program, {"in.wav", c.out}, in_dir);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"in.wav", "out.fifo"}));
    }
  }
}

// Runs a program as the user nobody, with the given supplementary group (or
// none), the way another user meets the files.
testsupport::RunResult as_nobody(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& group, RunOptions opts = {}) {
  std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534",
                                group.empty() ? "--clear-groups" : "--groups=" + group, "--", bin_path(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, opts);
}

struct stat stat_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// An output another user may write but not replace in its folder (a
// read-only folder, a sticky one where the file is not theirs) is converted
// in $TMPDIR and copied into the file once complete: the file keeps its
// owner, permissions and identity, and a failed conversion leaves it as it
// was. A file they may not write is refused before any work.
TEST(Fsconv, OutputsThatCannotBeReplacedAreCopiedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
  const std::string earlier(300000, 'x');  // longer than the new file: the rest must go
  struct Case {
    const char* what;
    mode_t folder_mode, file_mode;
    long fsize_limit;
    int status;
    std::string err;  // "OUT" stands for the output's path
  } cases[] = {
      {"read-only folder", 0555, 0666, -1, 0, ""},
      {"sticky folder, another user's file", 01777, 0666, -1, 0, ""},
      {"read-only folder, failing write", 0555, 0666, 100000, 1, "Error writing output file 'OUT'.\nFile too large\n"},
      {"read-only folder, file not writable", 0555, 0644, -1, 1, "Can't open output file 'OUT'.\nPermission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    const std::string in = d.file("in.wav"), folder = d.file("folder"), tmp = d.file("tmp"), out = folder + "/out.wav";
    ASSERT_TRUE(write_sound(in, {44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, sine(440, 44100, 2 * 44100, 0.5)}));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    testsupport::write_file(out, earlier);
    ASSERT_EQ(chmod(out.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const struct stat before = stat_of(out);

    RunOptions opts;
    opts.env = {"TMPDIR=" + tmp};
    opts.fsize_limit = c.fsize_limit;
    const auto r = as_nobody("fsconv", {"--rate", "48000", in, out}, "", opts);
    EXPECT_EQ(r.exit_status, c.status);
    std::string err = c.err;
    if (err.find("OUT") != std::string::npos) err.replace(err.find("OUT"), 3, out);
    EXPECT_EQ(r.err, err);
    const struct stat after = stat_of(out);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    if (c.status == 0) {
      EXPECT_EQ(read_sound(out).frames(), 48000u);
    } else {
      EXPECT_TRUE(testsupport::read_file(out) == earlier);
    }
    EXPECT_EQ(list_dir(folder), (std::vector<std::string>{"out.wav"}));
    EXPECT_EQ(list_dir(tmp), (std::vector<std::string>{}));
    chmod(folder.c_str(), 0755);
  }
}

// Replacing a file keeps its group where the user belongs to it, then its
// permissions; otherwise the new file has the user's own group.
TEST(Fsconv, ReplacedFileKeepsItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
  const gid_t audio = 4322;
  struct Case { const char* what; std::string groups; mode_t mode; gid_t gid; } cases[] = {
      {"member of the file's group", std::to_string(audio), 0664, audio},
      {"not a member", "", 0666, 65534},
  };
  for (const Case& c : cases) {
    for (const char* program : {"fsconv", "centshift"}) {
      SCOPED_TRACE(std::string(program) + ", " + c.what);
      TempDir d;
      ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
      const std::string in = d.file("in.wav"), out = d.file("out.wav");
      ASSERT_TRUE(write_sound(in, kShortTone));
      testsupport::write_file(out, "earlier");
      ASSERT_EQ(chown(out.c_str(), 0, audio), 0);
      ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
      const auto r = as_nobody(program, {in, out}, c.groups);
      EXPECT_EQ(r.exit_status, 0) << r.err;
      const struct stat st = stat_of(out);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, c.gid);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(read_sound(out).frames(), 1000u);
    }
  }
}

}  // namespace
