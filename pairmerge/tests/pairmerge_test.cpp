// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// pairmerge: folder trees of real WAVE files written by the tests; the walk,
// the name rules, the merge to the bit, the refused pairs and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "soundfile.h"
#include "tempdir.h"

using testsupport::file_exists;
using testsupport::read_int_sound;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::IntSound;
using testsupport::TempDir;

namespace {

const int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
const int WAV24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
const int WAVFLOAT = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Runs the built pairmerge binary with the given arguments. The file size limit and the working
// folder go to testsupport::run as passed, and every run gets a 30-second timeout.
RunResult pairmerge(const std::vector<std::string>& args, long fsize_limit = -1, const std::string& cwd = "") {
  std::vector<std::string> argv{testsupport::bin_path("pairmerge")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.fsize_limit = fsize_limit;
  opts.cwd = cwd;
  opts.timeout_seconds = 30;
  return testsupport::run(argv, opts);
}

// A failed ASSERT in a void helper only returns from the helper, so the calling test goes on after
// the failure is recorded.
void make_dir(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

// Only the subtype bits are looked at. Every subtype other than 16 and 24 bits counts as 32, which
// covers both PCM_32 and float.
int bits_of(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 32;
  }
}

// Integer samples at full 32-bit scale that the file's depth holds exactly,
// spread over the whole range and starting with both extremes.
std::vector<int> samples_for(int format, int channels, int frames, unsigned seed) {
  // The number of low bits that this depth cannot hold: 16 for 16-bit, 8 for 24-bit, and 0 for
  // 32-bit and float.
  const int shift = 32 - bits_of(format);
  std::vector<int> s(static_cast<size_t>(frames) * channels);
  // Multiplying the seed spreads nearby seeds (1, 2, 3, …) far apart, and the +1 keeps seed 0 from
  // starting the sequence at zero. Unsigned arithmetic wraps modulo 2^32.
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // Shifting right and then back left clears the bits the depth drops, so the value survives a
    // write and a read exactly. For 16-bit, 0x12345678 becomes 0x12340000.
    s[i] = static_cast<int>(x >> shift << shift);
  }
  // With two channels the first two samples are frame 0's left and right, so both extremes are
  // tested. The positive one is the largest the depth holds, for example 0x7fff0000 at 16 bits.
  if (s.size() >= 2) {
    s[0] = static_cast<int>(0x7fffffffu >> shift << shift);
    // The most negative 32-bit value has no low bits set, so it is exact at every depth.
    s[1] = static_cast<int>(0x80000000u);
  }
  return s;
}

// Returns the samples actually written, so a merge can be compared with them. EXPECT instead of
// ASSERT lets the caller go on after a failed write.
std::vector<int> write_pcm(const std::string& path, int format, int channels, int frames, unsigned seed,
                           int rate = 44100) {
  const std::vector<int> s = samples_for(format, channels, frames, seed);
  EXPECT_TRUE(testsupport::write_int_sound(path, rate, channels, format, s)) << path;
  return s;
}

// The four channels of a merge: the left pair, then the right, silence past
// the end of the shorter input.
void expect_merged(const IntSound& out, const std::vector<int>& left, const std::vector<int>& right) {
  // The inputs are two-channel, so the sample count is halved to get frames. For example, 1000 and
  // 1500 frames are 2000 and 3000 samples, which gives 1500 expected output frames.
  const size_t frames = std::max(left.size(), right.size()) / 2;
  ASSERT_EQ(4, out.channels);
  ASSERT_EQ(static_cast<sf_count_t>(frames), out.frames);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < 2; ++c) {
      // The index into an interleaved stereo input; past the end of the shorter input the expected
      // value is 0.
      const int l = 2 * i + c < left.size() ? left[2 * i + c] : 0;
      const int r = 2 * i + c < right.size() ? right[2 * i + c] : 0;
      // Output frames hold four samples: 4*i+c is the left pair and 4*i+2+c the right pair.
      ASSERT_EQ(l, out.samples[4 * i + c]) << "frame " << i << " channel " << c;
      ASSERT_EQ(r, out.samples[4 * i + 2 + c]) << "frame " << i << " channel " << c + 2;
    }
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping occurrences are counted too.
  // Here it counts how many pairs a run reported.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Pairmerge, ShorterInputIsPaddedWithSilence) {
  TempDir dir;
  const auto left = write_pcm(dir.file("pianoL.wav"), WAV16, 2, 1000, 1);
  const auto right = write_pcm(dir.file("pianoR.wav"), WAV16, 2, 1500, 2);
  const RunResult r = pairmerge({dir.path()});
  EXPECT_EQ(0, r.exit_status) << r.err;
  // The output name is the left name with its L replaced by 4. The pair block ends with an empty
  // line.
  EXPECT_EQ("converting pair: " + dir.file("pianoL.wav") + "\n" +
                "                 " + dir.file("pianoR.wav") + "\n" +
                "      to output: " + dir.file("piano4.wav") + "\n\n",
            r.out);
  EXPECT_EQ("", r.err);
  const IntSound out = read_int_sound(dir.file("piano4.wav"));
  EXPECT_EQ(44100, out.rate);
  EXPECT_EQ(WAV16, out.format);
  expect_merged(out, left, right);
  // From frame 1000 on, only the right input has data. The OR of the two left-pair samples is 0
  // only when both are 0.
  for (size_t i = 1000; i < 1500; ++i) ASSERT_EQ(0, out.samples[4 * i] | out.samples[4 * i + 1]) << i;
}

// Integer samples come out exactly as they went in, and a shallower right
// file is scaled up exactly; float output holds integer input exactly too.
TEST(Pairmerge, MergeIsLossless) {
  // warned says whether the "sample formats differ" line must appear on standard output.
  struct Case {
    const char* name;
    int left_format, right_format;
    bool warned;
  } cases[] = {
      {"16+16", WAV16, WAV16, false},
      {"24+24", WAV24, WAV24, false},
      {"24+16", WAV24, WAV16, true},
      {"32+24", SF_FORMAT_WAV | SF_FORMAT_PCM_32, WAV24, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so an output from one case cannot be counted in another.
    TempDir dir;
    const auto left = write_pcm(dir.file("mixL.wav"), c.left_format, 2, 5000, 3);
    const auto right = write_pcm(dir.file("mixR.wav"), c.right_format, 2, 4100, 4);
    const RunResult r = pairmerge({dir.path()});
    EXPECT_EQ(0, r.exit_status) << c.name << r.err;
    EXPECT_EQ(c.warned, r.out.find("warning: sample formats differ, using left file's format for output\n") !=
                            std::string::npos)
        << c.name << r.out;
    const IntSound out = read_int_sound(dir.file("mix4.wav"));
    // The output always takes the left file's format, including the 32+24 case where the right
    // file is shallower.
    EXPECT_EQ(c.left_format, out.format) << c.name;
    // Set before expect_merged so that its ASSERT failures are labelled with the case.
    SCOPED_TRACE(c.name);
    expect_merged(out, left, right);
  }
}

TEST(Pairmerge, FloatAndIntegerInputsMix) {
  TempDir dir;
  // Float left: the output is float and holds the 16-bit right exactly.
  const std::vector<float> floats{0.25f, -0.75f, 1.5f, -1.5f};
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("fL.wav"), 48000, 2, WAVFLOAT, floats));
  // 16-bit values at 32-bit scale: 32767<<16 is the top value and -32768*65536 the bottom.
  ASSERT_TRUE(testsupport::write_int_sound(dir.file("fR.wav"), 48000, 2, WAV16,
                                           {32767 << 16, -32768 * 65536, 12345 << 16, -1 * 65536}));
  // Integer left: a float right is scaled to it and clipped.
  ASSERT_TRUE(testsupport::write_int_sound(dir.file("iL.wav"), 48000, 2, WAV16,
                                           {32767 << 16, -32768 * 65536, 12345 << 16, -1 * 65536}));
  ASSERT_TRUE(testsupport::write_float_sound(dir.file("iR.wav"), 48000, 2, WAVFLOAT, floats));
  const RunResult r = pairmerge({dir.path()});
  EXPECT_EQ(0, r.exit_status) << r.err;

  // Zeroed before sf_open, as libsndfile expects the format field to be 0 when opening a non-raw
  // file for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(dir.file("f4.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(nullptr, f);
  std::vector<float> got(8);
  // sf_readf_float counts frames, so 2 frames of 4 channels fill all 8 floats.
  EXPECT_EQ(2, sf_readf_float(f, got.data(), 2));
  sf_close(f);
  EXPECT_EQ(WAVFLOAT, info.format);
  // Frame 0 is 0.25, -0.75, then the right pair as 32767/32768 and -32768/32768 = -1. Frame 1 is
  // 1.5, -1.5, then 12345/32768 and -1/32768.
  EXPECT_EQ((std::vector<float>{0.25f, -0.75f, 32767 / 32768.0f, -1.0f, 1.5f, -1.5f, 12345 / 32768.0f,
                                -1 / 32768.0f}),
            got);

  const IntSound out = read_int_sound(dir.file("i4.wav"));
  EXPECT_EQ(WAV16, out.format);
  // The left pair is kept exactly. The right floats are scaled by 32768: 0.25 gives 8192 and -0.75
  // gives -24576, while 1.5 and -1.5 are clipped to 32767 and -32768.
  EXPECT_EQ((std::vector<int>{32767 << 16, -32768 * 65536, 8192 << 16, -24576 * 65536, 12345 << 16,
                              -1 * 65536, 32767 << 16, -32768 * 65536}),
            out.samples);
}

TEST(Pairmerge, LeftNameRules) {
  TempDir dir;
  // Exactly two of these pairs qualify: a, and y with the upper-case extension. Not merged are an
  // empty base name, the mixed-case .Wav, the lower-case l and r, and the .bak suffix.
  for (const char* name : {"L.wav", "R.wav", "aL.wav", "aR.wav", "xL.Wav", "xR.Wav", "yL.WAV", "yR.WAV",
                           "zl.wav", "zr.wav", "bL.wav.bak", "bR.wav.bak"})
    write_pcm(dir.file(name), WAV16, 2, 10, 5);
  const RunResult r = pairmerge({dir.path()});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(2u, count(r.out, "converting pair: ")) << r.out;
  EXPECT_TRUE(file_exists(dir.file("a4.wav")));
  EXPECT_TRUE(file_exists(dir.file("y4.WAV")));
  for (const char* name : {"4.wav", "x4.Wav", "z4.wav", "b4.wav.bak"}) EXPECT_FALSE(file_exists(dir.file(name))) << name;
}

TEST(Pairmerge, WalksSubfoldersButNotHiddenOnes) {
  TempDir dir;
  make_dir(dir.file("take1"));
  make_dir(dir.file("take1/deeper"));
  make_dir(dir.file(".hidden"));
  for (const char* base : {"take1/t", "take1/deeper/d", ".hidden/h"}) {
    write_pcm(dir.file(std::string(base) + "L.wav"), WAV16, 2, 10, 6);
    write_pcm(dir.file(std::string(base) + "R.wav"), WAV16, 2, 10, 7);
  }
  // Without an argument the current folder is walked.
  const RunResult r = pairmerge({}, -1, dir.path());
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_TRUE(file_exists(dir.file("take1/t4.wav")));
  EXPECT_TRUE(file_exists(dir.file("take1/deeper/d4.wav")));
  EXPECT_FALSE(file_exists(dir.file(".hidden/h4.wav")));
  // The hidden folder is not even mentioned in the output, so it was skipped before any pair in it
  // was looked at.
  EXPECT_EQ(std::string::npos, r.out.find(".hidden")) << r.out;
}

TEST(Pairmerge, SecondRunMergesAgainAndOverwrites) {
  TempDir dir;
  write_pcm(dir.file("vL.wav"), WAV16, 2, 300, 8);
  const auto right = write_pcm(dir.file("vR.wav"), WAV16, 2, 300, 9);
  // The first run makes v4.wav from the 300-frame pair.
  ASSERT_EQ(0, pairmerge({dir.path()}).exit_status);
  // The left file is rewritten shorter and with other samples. The second output must show the new
  // left pair with silence from frame 200 up to 300.
  const auto left = write_pcm(dir.file("vL.wav"), WAV16, 2, 200, 10);
  const RunResult r = pairmerge({dir.path()});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(1u, count(r.out, "converting pair: ")) << r.out;  // v4.wav is no left file
  expect_merged(read_int_sound(dir.file("v4.wav")), left, right);
}

// Links to folders: one back up to an ancestor is never followed (it would
// only walk the tree again), one out of the named tree only with
// --follow-links, one further into the tree is followed, and a folder
// reached twice is walked once. None of this fails the run.
TEST(Pairmerge, LinksToFolders) {
  struct Case {
    const char* name;
    const char* target;  // relative to the link's folder, tree/a/b
    bool follow_option;
    const char* note;    // expected on standard error, "" for none
    unsigned pairs;      // merged in all: tree/a/b/k, plus o in the outside folder
  } cases[] = {
      {"ancestor", "../..", false, "links back to", 1},
      {"parent, even when asked", "..", true, "links back to", 1},
      {"outside the tree", "../../../outside", false, "links out of the tree", 1},
      {"outside the tree, asked", "../../../outside", true, "", 2},
      {"into the tree, a folder walked anyway", "c", false, "was walked already", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dir(dir.file("tree"));
    make_dir(dir.file("tree/a"));
    make_dir(dir.file("tree/a/b"));
    make_dir(dir.file("tree/a/b/c"));
    make_dir(dir.file("outside"));
    // The link lives in tree/a/b, so "../.." is tree, ".." is tree/a, "c" is tree/a/b/c, and
    // "../../../outside" is the folder beside tree.
    ASSERT_EQ(0, symlink(c.target, dir.file("tree/a/b/link").c_str()));
    write_pcm(dir.file("tree/a/b/kL.wav"), WAV16, 2, 10, 11);
    write_pcm(dir.file("tree/a/b/kR.wav"), WAV16, 2, 10, 12);
    write_pcm(dir.file("outside/oL.wav"), WAV16, 2, 10, 13);
    write_pcm(dir.file("outside/oR.wav"), WAV16, 2, 10, 14);
    std::vector<std::string> args{dir.file("tree")};
    // The option goes before the folder argument.
    if (c.follow_option) args.insert(args.begin(), "--follow-links");
    const RunResult r = pairmerge(args);
    // Checked first, so that a walk that never ends is reported as a timeout instead of as a wrong
    // pair count.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_status) << r.err;
    EXPECT_EQ(c.pairs, count(r.out, "converting pair: ")) << r.out;
    EXPECT_TRUE(file_exists(dir.file("tree/a/b/k4.wav")));
    // o4.wav exists only in the one case that merges two pairs.
    EXPECT_EQ(c.pairs == 2, file_exists(dir.file("outside/o4.wav")));
    if (*c.note) {
      // The note follows "*** " and the link's full path on standard error.
      EXPECT_NE(std::string::npos, r.err.find("*** " + dir.file("tree/a/b/link") + " " + c.note)) << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
  }
}

// Folders that cannot be read are each named, with the system's reason, and
// fail the run; the rest of the tree is still merged. Run as the user
// nobody, for whom a folder of mode 000 is closed.
TEST(Pairmerge, UnreadableFoldersFailTheRun) {
  // Changing to another user with setpriv needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
  struct Case { const char* name; std::vector<const char*> closed; } cases[] = {
      {"one subfolder", {"tree/x"}},
      {"two, one deeper", {"tree/x", "tree/y/z"}},
      {"the named folder itself", {"tree"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The temporary folder is opened up so that the user nobody can reach the tree inside it.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    for (const char* folder : {"tree", "tree/x", "tree/y", "tree/y/z", "tree/open"}) make_dir(dir.file(folder));
    write_pcm(dir.file("tree/open/gL.wav"), WAV16, 2, 10, 30);
    write_pcm(dir.file("tree/open/gR.wav"), WAV16, 2, 10, 31);
    // Mode 0777 lets nobody write g4.wav into tree/open; it is set after the inputs are written.
    for (const char* folder : {"tree", "tree/x", "tree/y", "tree/y/z", "tree/open"})
      ASSERT_EQ(0, chmod(dir.file(folder).c_str(), 0777));
    // Closed only after every file is in place, so the setup itself never meets a closed folder.
    for (const char* folder : c.closed) ASSERT_EQ(0, chmod(dir.file(folder).c_str(), 0));
    // The uid and gid 65534 are the user nobody. Clearing the supplementary groups leaves no group
    // that could grant access to the closed folders.
    const RunResult r = testsupport::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                          testsupport::bin_path("pairmerge"), dir.file("tree")});
    EXPECT_EQ(1, r.exit_status) << r.err;
    std::string expected;
    // Each closed folder gives one two-line message, the path and then the system's reason, in the
    // order c.closed lists them.
    for (const char* folder : c.closed) expected += "*** unable to open directory " + dir.file(folder) + "\nPermission denied\n";
    EXPECT_EQ(expected, r.err);
    // When the named folder itself is closed nothing under it is walked, so g4.wav is made in the
    // other cases only.
    EXPECT_EQ(std::string(c.closed[0]) != "tree", file_exists(dir.file("tree/open/g4.wav")));
    // The closed folders get back a mode that can be entered after each case.
    for (const char* folder : c.closed) chmod(dir.file(folder).c_str(), 0755);
  }
}

// A tree deeper than the descriptors a process may hold: no folder stays
// open while the walk goes deeper.
TEST(Pairmerge, DeepTreeUnderADescriptorLimit) {
  TempDir dir;
  std::string path = dir.file("tree");
  make_dir(path);
  // 300 nested levels are far more than the 100 descriptors the run is allowed below.
  for (int level = 0; level < 300; ++level) {
    path += "/d";
    make_dir(path);
  }
  write_pcm(path + "/deepL.wav", WAV16, 2, 10, 32);
  write_pcm(path + "/deepR.wav", WAV16, 2, 10, 33);
  // sh receives the binary as $0 and the folder as $@. exec replaces the shell, so the lowered
  // limit applies to pairmerge itself.
  const RunResult r = testsupport::run(
      {"sh", "-c", "ulimit -n 100 && exec \"$0\" \"$@\"", testsupport::bin_path("pairmerge"), dir.file("tree")});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(file_exists(path + "/deep4.wav"));
}

TEST(Pairmerge, HelpVersionAndUnknownOptions) {
  TempDir dir;
  // --help writes usage to standard output with status 0; an unknown option writes it to standard
  // error with status 1.
  struct Case { std::vector<std::string> args; int status; std::string out, err; } cases[] = {
      {{"--help"}, 0, "Usage: pairmerge [--follow-links] [directory]\n", ""},
      {{"--version"}, 0, std::string("pairmerge ") + SILLAGE_VERSION + "\n", ""},
      {{"--bogus"}, 1, "", "Usage: pairmerge [--follow-links] [directory]\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = pairmerge(c.args, -1, dir.path());
    EXPECT_EQ(c.status, r.exit_status) << c.args[0];
    // Position 0 means standard output starts with the expected text. An empty expected text is
    // found at 0 in any output.
    EXPECT_EQ(0u, r.out.find(c.out)) << c.args[0] << r.out;
    if (!c.err.empty()) {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
    if (c.args[0] == "--version") {
      // The version line must be the whole output, not just its start.
      EXPECT_EQ(c.out, r.out);
    }
  }
}

TEST(Pairmerge, MissingPartnerIsSkipped) {
  TempDir dir;
  write_pcm(dir.file("soloL.wav"), WAV16, 2, 10, 13);
  write_pcm(dir.file("folderL.wav"), WAV16, 2, 10, 14);
  // A folder carrying the partner's name is refused just like a missing partner.
  make_dir(dir.file("folderR.wav"));  // not a regular file
  const RunResult r = pairmerge({dir.path()});
  EXPECT_EQ(0, r.exit_status) << r.err;
  // The first two lines of the pair block are printed before the partner is checked.
  EXPECT_NE(std::string::npos, r.out.find("converting pair: " + dir.file("soloL.wav") + "\n" +
                                          "                 " + dir.file("soloR.wav") + "\n"))
      << r.out;
  // Neither pair got as far as an output line.
  EXPECT_EQ(std::string::npos, r.out.find("to output")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("*** " + dir.file("soloR.wav") + " is not a regular file, skipping pair\n"));
  EXPECT_NE(std::string::npos, r.err.find("*** " + dir.file("folderR.wav") + " is not a regular file, skipping pair\n"));
  EXPECT_FALSE(file_exists(dir.file("solo4.wav")));
}

// Pairs that cannot be merged: reported, no output file, exit status 1, and
// the walk goes on to the next pair.
TEST(Pairmerge, RefusedPairsFailTheRun) {
  struct Case {
    const char* name;
    int left_channels, right_channels, right_rate;
    bool left_unreadable, output_links_to_left;
    std::string message;
  } cases[] = {
      {"mono left", 1, 2, 44100, false, false, "*** source L is not stereo!\nDIR/pL.wav has 1 channel\n"},
      {"mono right", 2, 1, 44100, false, false, "*** source R is not stereo!\nDIR/pR.wav has 1 channel\n"},
      {"rates", 2, 2, 48000, false, false,
       "*** source samplerates differ!\nDIR/pL.wav: 44100 Hz, DIR/pR.wav: 48000 Hz\n"},
      {"unreadable", 2, 2, 44100, true, false, "*** unable to read input file DIR/pL.wav\nFormat not recognised\n"},
      {"output is input", 2, 2, 44100, false, true, "the output is one of the input files"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.left_unreadable)
      testsupport::write_file(dir.file("pL.wav"), "not a sound file");
    else
      write_pcm(dir.file("pL.wav"), WAV16, c.left_channels, 100, 15);
    write_pcm(dir.file("pR.wav"), WAV16, c.right_channels, 100, 16, c.right_rate);
    if (c.output_links_to_left) {
      // The output name p4.wav is a link to the left input, so writing the output would overwrite
      // pL.wav.
      ASSERT_EQ(0, symlink("pL.wav", dir.file("p4.wav").c_str()));
    }
    // A valid pair in a subfolder shows that the walk goes on after the refused pair.
    make_dir(dir.file("next"));
    write_pcm(dir.file("next/nL.wav"), WAV16, 2, 10, 17);
    write_pcm(dir.file("next/nR.wav"), WAV16, 2, 10, 18);
    // Saved so the test can show the left input is unchanged, above all when the output path
    // points at it.
    const std::string left_before = testsupport::read_file(dir.file("pL.wav"));

    const RunResult r = pairmerge({dir.path()});
    EXPECT_EQ(1, r.exit_status) << c.name << r.err;
    std::string message = c.message;
    // Every DIR in the message template becomes this case's folder.
    for (size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, dir.path());
    EXPECT_NE(std::string::npos, r.err.find(message)) << c.name << r.err;
    // p4.wav exists only as the link made above; no refused case creates it.
    EXPECT_EQ(c.output_links_to_left, file_exists(dir.file("p4.wav"))) << c.name;
    EXPECT_EQ(left_before, testsupport::read_file(dir.file("pL.wav"))) << c.name;
    EXPECT_TRUE(file_exists(dir.file("next/n4.wav"))) << c.name;
  }
}

TEST(Pairmerge, FailedWriteFailsThePairAndTheRun) {
  TempDir dir;
  write_pcm(dir.file("bigL.wav"), WAV16, 2, 100000, 19);
  write_pcm(dir.file("bigR.wav"), WAV16, 2, 100000, 20);
  make_dir(dir.file("small"));
  write_pcm(dir.file("small/sL.wav"), WAV16, 2, 100, 21);
  write_pcm(dir.file("small/sR.wav"), WAV16, 2, 100, 22);
  // 100000 frames times 4 channels times 2 bytes is 800000 bytes, well past the 200000-byte limit.
  const RunResult r = pairmerge({dir.path()}, 200000);  // the big output needs 800 kB
  EXPECT_EQ(1, r.exit_status) << r.err;
  // The output's path is followed by the system's reason for the failed write.
  EXPECT_NE(std::string::npos, r.err.find("error writing file " + dir.file("big4.wav") + "\nFile too large\n")) << r.err;
  // The small output is 100 frames times 8 bytes plus a header, so it fits under the limit and is
  // complete.
  EXPECT_EQ(100, read_int_sound(dir.file("small/s4.wav")).frames);
}

TEST(Pairmerge, MissingFolderFailsTheRun) {
  TempDir dir;
  const RunResult r = pairmerge({dir.file("nowhere")});
  // A missing named folder fails the run the same way as one that cannot be read.
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("unable to open directory " + dir.file("nowhere"))) << r.err;
}
