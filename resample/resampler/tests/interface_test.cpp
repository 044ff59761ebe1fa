// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The calling rules both programs rely on: accepted ratios, filter length,
// how process() consumes and produces, output length and time alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "analysis.h"
#include "dotprod.h"
#include "drive.h"
#include "every_kernel.h"
#include "history.h"
#include "resampler.h"
#include "vresampler.h"

using rstest::drive;

namespace {

TEST(ResamplerSetup, AcceptsCommonRatesAndRejectsTheRest) {
  struct Case { unsigned in, out, nchan, hlen; bool ok; };
  const Case cases[] = {
      {44100, 48000, 2, 96, true},   {48000, 44100, 2, 96, true},
      {44100, 96000, 1, 96, true},   {96000, 44100, 1, 96, true},
      {48000, 22050, 2, 96, true},   {22050, 48000, 2, 96, true},
      {8000, 192000, 1, 96, true},   {192000, 8000, 1, 96, true},
      {44100, 44100, 1, 96, true},   {11025, 176400, 1, 96, true},
      {11025, 192000, 1, 96, true},   // 2560 phases
      {8000, 191999, 1, 96, false},   // 191999 phases
      {44100, 48001, 1, 96, false},   // coprime
      {8001, 8000, 1, 96, false},
      {0, 48000, 1, 96, false},      {48000, 0, 1, 96, false},
      {44100, 48000, 0, 96, false},  // no channels
      {44100, 48000, 1, 0, false},   // no filter
      {44100, 48000, 1, 100000, false},
      {160004, 10240, 1, 1024, false},  // a 300 MB table
  };
  for (const Case& c : cases) {
    Resampler r;
    const int rc = r.setup(c.in, c.out, c.nchan, c.hlen);
    EXPECT_EQ(rc == 0, c.ok) << c.in << " -> " << c.out << " nchan " << c.nchan << " hlen " << c.hlen;
    if (!c.ok) {
      EXPECT_EQ(r.inpsize(), 0);
      EXPECT_NE(r.process(), 0);
    }
  }
}

TEST(ResamplerSetup, EveryPairOfStandardRates) {
  const unsigned rates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                            44100, 48000, 88200, 96000, 176400, 192000};
  for (unsigned a : rates)
    for (unsigned b : rates) {
      Resampler r;
      EXPECT_EQ(r.setup(a, b, 2, 96), 0) << a << " -> " << b;
    }
}

TEST(ResamplerSetup, FilterLengthFollowsHlenAndGrowsWhenConvertingDown) {
  // A window of hlen taps a side, more when converting down (96 / 0.91875
  // rounded up: 105), or where that saves a tenth of them a minimax design
  // made continuous: 85, 93 and 168 a side for the windows' 96, 105 and 192.
  // Short filters keep the window.
  struct Fixed { unsigned in, out, hlen; int size; };
  const Fixed fixed[] = {{44100, 48000, 96, 170}, {48000, 96000, 32, 64}, {48000, 44100, 96, 186},
                         {96000, 48000, 96, 336}};
  Resampler r;
  for (const Fixed& c : fixed) {
    ASSERT_EQ(r.setup(c.in, c.out, 2, c.hlen), 0);
    EXPECT_EQ(r.inpsize(), c.size) << c.in << " -> " << c.out << ", hlen " << c.hlen;
  }

  // Through the doubler (where it pays on this processor) a shorter filter
  // (a minimax design), the short stage's reach of 6 frames either side
  // besides; short filters and large
  // down-ratios always go without it.
  struct Case { double ratio; unsigned hlen, single; bool maybe_doubled; };
  const Case cases[] = {{1.5, 96, 192, true}, {2.0, 96, 192, true}, {0.5, 96, 384, true},
                        {1.5, 16, 32, false}, {0.25, 96, 768, false}};
  for (const Case& c : cases) {
    VResampler v;
    ASSERT_EQ(v.setup(c.ratio, 1, c.hlen), 0);
    if (c.maybe_doubled)
      EXPECT_TRUE(v.inpsize() == int(c.single) || (v.inpsize() % 2 == 0 && v.inpsize() < int(c.single)))
          << c.ratio << ": " << v.inpsize();
    else
      EXPECT_EQ(v.inpsize(), int(c.single)) << c.ratio;
  }
}

TEST(VResamplerSetup, RatioRange) {
  struct Case { double ratio; bool ok; };
  const Case cases[] = {{0.5, true},       {2.0, true},   {1.0, true},
                        {0.943874, true},  {1.0 / 32, true}, {32.0, true},
                        {0.03, false},     {33.0, false}, {0.0, false},
                        {-1.0, false},     {NAN, false},  {INFINITY, false}};
  for (const Case& c : cases) {
    VResampler v;
    EXPECT_EQ(v.setup(c.ratio, 2, 96) == 0, c.ok) << c.ratio;
    EXPECT_NE(v.setup(c.ratio, 2, 0), 0) << c.ratio;
    if (!c.ok) {
      EXPECT_NE(v.process(), 0);
    }
  }
  VResampler v;
  EXPECT_NE(v.setup(1.0 / 32, 2, 1024), 0);  // a 270 MB table
}

// A process() call stops as soon as the output is full, having consumed only
// the input those outputs needed, and when it needs input it has not got.
template <class R>
void check_consume_and_produce(R& r, double step_in_per_out) {
  const unsigned nchan = 2;
  const unsigned S = r.inpsize();
  std::vector<float> in(1000 * nchan, 0.25f), out(3000 * nchan, -7.0f);

  r.data_in = in.data();
  r.frames_in = 1000;
  r.data_out = out.data();
  r.frames_out = 3;
  ASSERT_EQ(r.process(), 0);
  // Output n needs the frames up to S - 1 + floor(n * step): outputs 0..2.
  const unsigned used = S + unsigned(std::floor(2 * step_in_per_out));
  EXPECT_EQ(r.frames_out, 0u);
  EXPECT_EQ(r.frames_in, 1000 - used);
  EXPECT_EQ(r.data_in, in.data() + used * nchan);
  EXPECT_EQ(r.data_out, out.data() + 3 * nchan);
  EXPECT_EQ(out[3 * nchan], -7.0f);  // nothing written past the count

  // With frames_out 0 nothing happens at all.
  ASSERT_EQ(r.process(), 0);
  EXPECT_EQ(r.frames_in, 1000 - used);

  // Starved of input: returns with frames_in 0 and room left in the output.
  r.frames_out = 2000;
  ASSERT_EQ(r.process(), 0);
  EXPECT_EQ(r.frames_in, 0u);
  EXPECT_EQ(r.data_in, in.data() + 1000 * nchan);
  EXPECT_GT(r.frames_out, 0u);
  const unsigned made = 2000 - r.frames_out;
  EXPECT_EQ(r.data_out, out.data() + (3 + made) * nchan);
  // All outputs whose frames are in have been made: the next needs more.
  const unsigned total = 3 + made;
  EXPECT_LE(S - 1 + std::floor((total - 1) * step_in_per_out), 999.0);
  EXPECT_GT(S - 1 + std::floor(total * step_in_per_out), 999.0);

  // A null data_out drops the outputs but keeps the counts.
  r.data_in = in.data();
  r.frames_in = 10;
  r.data_out = nullptr;
  r.frames_out = 5;
  ASSERT_EQ(r.process(), 0);
  EXPECT_EQ(r.data_out, nullptr);
  EXPECT_TRUE(r.frames_in == 0 || r.frames_out == 0);
}

TEST(Process, ConsumesAndProducesByTheRules) {
  Resampler r;
  ASSERT_EQ(r.setup(44100, 48000, 2, 96), 0);
  check_consume_and_produce(r, 147.0 / 160.0);
  Resampler d;
  ASSERT_EQ(d.setup(48000, 22050, 2, 96), 0);
  check_consume_and_produce(d, 320.0 / 147.0);
  Resampler d4;
  ASSERT_EQ(d4.setup(192000, 44100, 2, 96), 0);
  check_consume_and_produce(d4, 640.0 / 147.0);
  VResampler v;
  ASSERT_EQ(v.setup(0.8, 2, 96), 0);
  check_consume_and_produce(v, 1.25);
}

// Silence given as a null pointer equals silence given as zeros, and the
// output does not depend on how the work is cut into calls.
template <class R>
void check_chunking(R& r, unsigned nchan) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> in(5000 * nchan);
  for (float& s : in) s = u(rng);

  r.reset();
  const std::vector<float> whole = drive(r, nchan, in);
  ASSERT_FALSE(whole.empty());
  const std::pair<unsigned, unsigned> chunkings[] = {{1, 1}, {1, 4096}, {7, 3}, {1000, 13}, {333, 1}};
  for (auto [ci, co] : chunkings) {
    r.reset();
    const std::vector<float> cut = drive(r, nchan, in, ci, co);
    ASSERT_EQ(cut.size(), whole.size()) << ci << "/" << co;
    EXPECT_EQ(0, std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)))
        << "chunks " << ci << "/" << co;
  }

  // Explicit zeros instead of the null-pointer lead-in and flush.
  const unsigned S = r.inpsize();
  std::vector<float> padded(size_t(S / 2 - 1) * nchan, 0.0f);
  padded.insert(padded.end(), in.begin(), in.end());
  padded.resize(padded.size() + size_t(S / 2) * nchan, 0.0f);
  r.reset();
  r.data_in = padded.data();
  r.frames_in = padded.size() / nchan;
  std::vector<float> out(whole.size() + 64 * nchan);
  r.data_out = out.data();
  r.frames_out = out.size() / nchan;
  ASSERT_EQ(r.process(), 0);
  EXPECT_EQ(r.frames_in, 0u);
  ASSERT_EQ(out.size() / nchan - r.frames_out, whole.size() / nchan);
  EXPECT_EQ(0, std::memcmp(out.data(), whole.data(), whole.size() * sizeof(float)));
}

// Kernels differ in how they read around a window and in the order of their
// sums: the rules below must hold for every one.
class Chunking : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(Chunking);

TEST_P(Chunking, NullInputAndCallSizesDoNotChangeTheOutput) {
  Resampler up;
  ASSERT_EQ(up.setup(44100, 48000, 2, 96), 0);
  check_chunking(up, 2);
  Resampler down;
  ASSERT_EQ(down.setup(96000, 44100, 3, 96), 0);
  check_chunking(down, 3);
  // Two phases: the grouped kernels' cycle spans several periods.
  ASSERT_EQ(down.setup(48000, 32000, 2, 96), 0);
  check_chunking(down, 2);
  // Through the half-band decimator first: stereo takes its vector path,
  // an odd count of frames per call splits the pairs of even and odd frames.
  Resampler dec;
  ASSERT_EQ(dec.setup(96000, 44100, 2, 96), 0);
  check_chunking(dec, 2);
  ASSERT_EQ(dec.setup(192000, 44100, 1, 96), 0);
  check_chunking(dec, 1);
  VResampler v;
  ASSERT_EQ(v.setup(0.943874, 1, 96), 0);
  check_chunking(v, 1);
  ASSERT_EQ(v.setup(1.7, 2, 96), 0);
  check_chunking(v, 2);
}

TEST(Process, OutputLengthFollowsFromInputLengthAndRatio) {
  struct Case { unsigned in, out; };
  // The last four only VResampler takes at their exact ratio; 11014 frames
  // of 44056 Hz last exactly 12000 frames of 48000 Hz.
  const Case rates[] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {48000, 22050},
                        {8000, 192000}, {192000, 8000}, {44056, 48000}, {48000, 44056},
                        {44100, 47999}, {11025, 96001}};
  const unsigned lengths[] = {0, 1, 2, 147, 1000, 11014, 44100};
  for (const Case& c : rates) {
    Resampler r;
    const bool fixed = r.setup(c.in, c.out, 1, 96) == 0;
    VResampler v;
    ASSERT_EQ(v.setup(c.in, c.out, 1, 96), 0);
    for (unsigned n : lengths) {
      // One output per output period that starts within the input.
      const unsigned long long expect = (unsigned long long)n * c.out / c.in +
                                        ((unsigned long long)n * c.out % c.in ? 1 : 0);
      if (fixed) {
        r.reset();
        EXPECT_EQ(drive(r, 1, std::vector<float>(n, 0.5f)).size(), expect)
            << "Resampler " << c.in << " -> " << c.out << ", " << n << " frames";
      }
      v.reset();
      EXPECT_EQ(drive(v, 1, std::vector<float>(n, 0.5f)).size(), expect)
          << "VResampler " << c.in << " -> " << c.out << ", " << n << " frames";
    }
  }
  const double ratios[] = {0.5, 0.943874, 1.059463, 2.0};
  for (double ratio : ratios) {
    VResampler v;
    ASSERT_EQ(v.setup(ratio, 1, 96), 0);
    for (unsigned n : lengths) {
      v.reset();
      const std::vector<float> out = drive(v, 1, std::vector<float>(n, 0.5f));
      EXPECT_NEAR(double(out.size()), std::ceil(n * ratio), 1.0) << ratio << ", " << n;
    }
  }
}

template <class R>
void check_alignment(R& r, double ratio, const char* what) {
  const unsigned n = 3000;
  for (unsigned k : {0u, 1u, 500u, 1777u, 2999u}) {
    std::vector<float> in(n, 0.0f);
    in[k] = 1.0f;
    r.reset();
    const std::vector<float> out = drive(r, 1, in);
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i)
      if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_NEAR(double(peak), k * ratio, 1.0) << what << ", impulse at " << k;
  }
}

TEST(Process, ImpulseLandsAtTheMatchingOutputTime) {
  struct Case { unsigned in, out; };
  for (Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{44100, 96000}, Case{96000, 44100},
                 Case{22050, 48000}}) {
    Resampler r;
    ASSERT_EQ(r.setup(c.in, c.out, 1, 96), 0);
    const std::string what = std::to_string(c.in) + " -> " + std::to_string(c.out);
    check_alignment(r, double(c.out) / c.in, what.c_str());
  }
  for (double ratio : {0.5, 0.943874, 1.059463, 2.0}) {
    VResampler v;
    ASSERT_EQ(v.setup(ratio, 1, 96), 0);
    const std::string what = "ratio " + std::to_string(ratio);
    check_alignment(v, ratio, what.c_str());
  }
}

class Kernels : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(Kernels);

// The one-output kernels against sums formed in double precision, for every
// length, including lengths that leave a tail after the vector loop.
TEST_P(Kernels, DotProductsMatchExactSums) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const vorel::Kernels& k = kernels();
  const float a = 0.25f;
  const double b = (a - 1.0) / 2;
  for (unsigned n : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 31u, 32u, 33u, 192u, 210u, 385u}) {
    // A row, its slope and its curvature; two signals, neither aligned.
    float* c = vorel::alloc_floats(n);
    float* d = vorel::alloc_floats(n);
    float* e = vorel::alloc_floats(n);
    std::vector<float> x(n + 1), y(n + 3);
    double cx = 0, cy = 0, wx = 0, wy = 0, mag = 0;
    for (unsigned i = 0; i < n; ++i) {
      c[i] = u(rng);
      d[i] = u(rng);
      e[i] = u(rng);
      x[i + 1] = u(rng);
      y[i + 3] = u(rng);
      const double w = c[i] + a * (d[i] + b * e[i]);
      cx += double(c[i]) * x[i + 1];
      cy += double(c[i]) * y[i + 3];
      wx += w * x[i + 1];
      wy += w * y[i + 3];
      mag += (std::fabs(c[i]) + std::fabs(w)) * (std::fabs(x[i + 1]) + std::fabs(y[i + 3]));
    }
    const double tol = mag * 1e-6;
    SCOPED_TRACE("n=" + std::to_string(n));
    EXPECT_NEAR(k.dot(c, x.data() + 1, n), cx, tol);
    double r0, r1;
    k.dot_pair(c, x.data() + 1, y.data() + 3, n, &r0, &r1);
    EXPECT_NEAR(r0, cx, tol);
    EXPECT_NEAR(r1, cy, tol);
    EXPECT_NEAR(k.dot_interp(c, d, e, a, x.data() + 1, n), wx, tol);
    k.dot_pair_interp(c, d, e, a, x.data() + 1, y.data() + 3, n, &r0, &r1);
    EXPECT_NEAR(r0, wx, tol);
    EXPECT_NEAR(r1, wy, tol);
    vorel::free_floats(c);
    vorel::free_floats(d);
    vorel::free_floats(e);
  }
}

// Outputs made in batches must not depend on where the history happened to
// move its window back to the start of its buffer: inputs well beyond one
// run of the history, cut into calls in different ways, give the same bits.
TEST_P(Chunking, HistoryMovesDoNotChangeTheOutput) {
  struct Case { unsigned nchan; unsigned ci, co; };
  const Case cuts[] = {{2, 4097, 333}, {2, 1, 1000}, {3, 777, 5}};
  for (const Case& c : cuts) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(40000 * c.nchan);
    for (float& s : in) s = u(rng);
    Resampler r;
    ASSERT_EQ(r.setup(48000, 44100, c.nchan, 96), 0);
    VResampler v;
    ASSERT_EQ(v.setup(0.943874, c.nchan, 96), 0);
    const std::vector<float> rw = drive(r, c.nchan, in);
    const std::vector<float> vw = drive(v, c.nchan, in);
    r.reset();
    v.reset();
    const std::vector<float> rc = drive(r, c.nchan, in, c.ci, c.co);
    const std::vector<float> vc = drive(v, c.nchan, in, c.ci, c.co);
    ASSERT_EQ(rc.size(), rw.size());
    ASSERT_EQ(vc.size(), vw.size());
    EXPECT_EQ(0, std::memcmp(rc.data(), rw.data(), rw.size() * sizeof(float)))
        << "Resampler, " << c.nchan << " channels, chunks " << c.ci << "/" << c.co;
    EXPECT_EQ(0, std::memcmp(vc.data(), vw.data(), vw.size() * sizeof(float)))
        << "VResampler, " << c.nchan << " channels, chunks " << c.ci << "/" << c.co;
  }
}

// The batch kernel against sums formed in double precision, for row lengths
// around the vector width, every alignment of the window, plain rows and rows
// moved by the slope and curvature rows after them, several channel counts, jobs that share a row
// and jobs that do not, and job counts that leave partial blocks. What lies
// around the windows is NaN: a kernel that lets a lane outside the window
// into a sum fails.
TEST_P(Kernels, BatchMatchesExactSumsAndReadsOnlyTheWindow) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const unsigned lengths[] = {1, 15, 16, 17, 192, 204, 210, 418};
  const unsigned nchans[] = {1, 2, 3, 6};
  {
    const vorel::Kernels* k = &kernels();
    for (unsigned n : lengths) {
      for (unsigned nchan : nchans) {
        // Four rows, each padded with zeros and close to the one before;
        // blended, rows 0 and 1 take the next two as slope and curvature.
        const unsigned rowstep = (n + 15) & ~15u;
        float* table = vorel::alloc_floats(4 * rowstep);
        for (unsigned r = 0; r < 4; ++r)
          for (unsigned i = 0; i < rowstep; ++i)
            table[r * rowstep + i] =
                i >= n ? 0.0f : r == 0 ? u(rng) : table[(r - 1) * rowstep + i] + 0.01f * u(rng);
        // 19 jobs: one per alignment and three more; the first eight on row
        // 0, then rows 1 and 0 by turns. Windows 40 frames apart, each
        // channel's run 64-byte aligned and NaN wherever no window lies.
        const unsigned njobs = 19;
        const size_t stride = (size_t(40 * njobs + n + 64) + 15) & ~size_t(15);
        float* hist = vorel::alloc_floats(stride * nchan);
        for (size_t i = 0; i < stride * nchan; ++i) hist[i] = NAN;
        std::vector<vorel::Job> jobs;
        for (unsigned j = 0; j < njobs; ++j) {
          const unsigned off = 40 * j + j % 16 + 16;
          jobs.push_back({off, njobs - 1 - j, j < 8 ? 0 : j % 2, 0.125f * float(j % 8)});
          for (unsigned ch = 0; ch < nchan; ++ch)
            for (unsigned i = 0; i < n; ++i) hist[ch * stride + off + i] = u(rng);
        }
        // Windows may overlap: fill first, then take what they hold.
        for (bool blend : {false, true}) {
          std::vector<float> out(size_t(njobs) * nchan, -9.0f);
          k->batch(table, rowstep, blend ? rowstep : 0, n, jobs.data(), njobs, 1, hist, stride,
                   nchan, out.data());
          for (const vorel::Job& job : jobs) {
            const float* c = table + job.row * rowstep;
            const float* d = c + rowstep;  // the slope row
            const float* e = d + rowstep;  // the curvature row
            const double b = (job.a - 1.0) / 2;
            for (unsigned ch = 0; ch < nchan; ++ch) {
              double exact = 0, mag = 0;
              for (unsigned i = 0; i < n; ++i) {
                const double w = blend ? c[i] + job.a * (d[i] + b * e[i]) : double(c[i]);
                const double x = hist[ch * stride + job.off + i];
                exact += w * x;
                mag += std::fabs(w * x);
              }
              const float got = out[size_t(job.out) * nchan + ch];
              EXPECT_NEAR(got, exact, mag * 2e-6 + 1e-30)
                  << k->name << " n=" << n << " nchan=" << nchan << " blend=" << blend
                  << " row " << job.row << " alignment=" << job.off % 16 << " channel " << ch;
            }
          }
        }
        vorel::free_floats(hist);
        vorel::free_floats(table);
      }
    }
  }
}

// The grouped kernel against sums formed in double precision, lane by lane:
// step counts below, at and past one short run, each summed in short runs
// throughout, in one run, and in short runs in the middle only; several channel counts,
// groups of one type (blocks sharing the coefficients) and of mixed types,
// short groups at either end (lanes before `lo` belong to an earlier
// batch: out is negative there). Each lane's bits must not depend on the
// other groups it was made with: one call for all, one call per group.
TEST_P(Kernels, GroupsMatchExactSumsWhateverTheyAreMadeWith) {
  const vorel::Kernels& k = kernels();
  if (!k.groups) GTEST_SKIP() << k.name << " has no grouped form";
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const unsigned W = k.width;
  for (unsigned nk : {4u, 32u, 36u, 228u}) {
    for (unsigned nchan : {1u, 2u, 3u, 6u}) {
      const unsigned ntypes = 3;
      const size_t typestride = size_t(nk) * W;
      float* table = vorel::alloc_floats(typestride * ntypes);
      for (size_t i = 0; i < typestride * ntypes; ++i) table[i] = u(rng);
      // 13 groups: eight of type 0, then types 1 and 2 by turns; 40 frames
      // apart; the first starts at lane 3, the last ends after lane 5.
      const unsigned ngroups = 13;
      std::vector<vorel::Group> groups;
      for (unsigned g = 0; g < ngroups; ++g) {
        const unsigned short lo = g == 0 ? 3 : 0, hi = g + 1 == ngroups ? 5 : W;
        groups.push_back({40 * g + g % 7, int(g * W) - 2, g < 8 ? 0 : 1 + g % 2, lo, hi});
      }
      const size_t stride = (size_t(40 * ngroups + nk + 64) + 15) & ~size_t(15);
      float* hist = vorel::alloc_floats(stride * nchan);
      for (size_t i = 0; i < stride * nchan; ++i) hist[i] = u(rng);
      const size_t nout = size_t(ngroups) * W;
      const vorel::GroupSteps plans[] = {{nk, 0, nk}, {nk, 0, 0}, {nk, nk < 8 ? nk : 8, nk < 28 ? nk : 28}};
      for (const vorel::GroupSteps& steps : plans) {
      SCOPED_TRACE("runs " + std::to_string(steps.fine0) + "-" + std::to_string(steps.fine1));
      std::vector<float> all(nout * nchan, -9.0f), one(nout * nchan, -9.0f);
      k.groups(table, typestride, steps, groups.data(), ngroups, 1, hist, stride, nchan, all.data());
      for (const vorel::Group& g : groups)
        k.groups(table, typestride, steps, &g, 1, 1, hist, stride, nchan, one.data());
      for (const vorel::Group& g : groups)
        for (unsigned lane = g.lo; lane < g.hi; ++lane)
          for (unsigned ch = 0; ch < nchan; ++ch) {
            double exact = 0, mag = 0;
            for (unsigned s = 0; s < nk; ++s) {
              const double p = double(table[g.type * typestride + size_t(s) * W + lane]) *
                               hist[ch * stride + g.off + s];
              exact += p;
              mag += std::fabs(p);
            }
            const size_t at = size_t(g.out + int(lane)) * nchan + ch;
            EXPECT_NEAR(all[at], exact, mag * 2e-6)
                << k.name << " nk=" << nk << " nchan=" << nchan << " type " << g.type
                << " lane " << lane << " channel " << ch;
          }
      // Untouched where no lane lands, the same bits either way elsewhere.
      EXPECT_EQ(all[0], -9.0f);
      EXPECT_EQ(0, std::memcmp(all.data(), one.data(), all.size() * sizeof(float)))
          << k.name << " nk=" << nk << " nchan=" << nchan;
      }
      vorel::free_floats(hist);
      vorel::free_floats(table);
    }
  }
}

// A non-finite input sample reaches the outputs whose windows hold it; with
// a grouped kernel (zero coefficients times infinity) at most a group's
// width more on either side, never the other channel, never later outputs.
class NonFinite : public rstest::EveryKernel {};
FOR_EVERY_KERNEL(NonFinite);

TEST_P(NonFinite, InputSpreadsNoFurtherThanAGroup) {
  const unsigned width = kernels().width;
  for (float bad : {NAN, INFINITY}) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(2 * 6000);
    for (float& x : in) x = u(rng);
    in[2 * 3000] = bad;  // channel 0 only
    Resampler r;
    ASSERT_EQ(r.setup(44100, 48000, 2, 96), 0);
    const std::vector<float> out = drive(r, 2, in);
    // Output n lies at input time n * 44100 / 48000; its window spans
    // hlen frames either side.
    const double t = 3000.0 * 48000 / 44100;
    const long first = long(std::floor(t - 96 * 48000.0 / 44100)) - long(width) - 1;
    const long last = long(std::ceil(t + 96 * 48000.0 / 44100)) + long(width) + 1;
    long seen = 0;
    for (size_t n = 0; n < out.size() / 2; ++n) {
      EXPECT_TRUE(std::isfinite(out[2 * n + 1])) << "channel 1, output " << n;
      if (!std::isfinite(out[2 * n])) {
        ++seen;
        EXPECT_GE(long(n), first) << "output " << n;
        EXPECT_LE(long(n), last) << "output " << n;
      }
    }
    EXPECT_GT(seen, 100) << "the sample's own outputs";
  }
}

}  // namespace
