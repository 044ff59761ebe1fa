// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "vresampler.h"

#include <cmath>
#include <vector>

#include "filterdesign.h"

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr double kMinRatio = 1.0 / 32.0;
constexpr double kMaxRatio = 32.0;
}  // namespace

VResampler::VResampler() = default;

VResampler::~VResampler() = default;

void VResampler::clear() {
  release();
  step_int_ = 0;
  step_frac_ = frac_ = 0;
}

int VResampler::setup(double ratio, unsigned int nchan, unsigned int hlen) {
  clear();
  // Written so that NaN fails too.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return 1;
  if (nchan == 0 || nchan > kMaxChannels) return 1;
  if (hlen < kMinHlen || hlen > kMaxHlen) return 1;

  const vorel::FilterSpec spec = vorel::filter_spec(hlen, ratio);
  const unsigned ntaps = 2 * spec.half;
  const unsigned len = (ntaps + 15) & ~15u;  // floats per row
  // Each phase r keeps its row c, its slope d and its curvature e (forward
  // differences of rows r, r + 1, r + 2, taken in double precision), so that
  // an output at a fraction a past phase r uses the quadratic through the
  // three rows, c + a (d + (a - 1) / 2 e): linear interpolation alone would
  // leave the rows' curvature as a spurious modulation of high tones.
  if (!allocate(size_t(3 * len) * kPhases, 3 * len, ntaps, nchan, kPhases)) return 1;
  std::vector<double> rows(size_t(3) * ntaps);
  double* r0 = rows.data();
  double* r1 = r0 + ntaps;
  double* r2 = r1 + ntaps;
  vorel::design_row(spec, kPhases, 0, r0);
  vorel::design_row(spec, kPhases, 1, r1);
  for (unsigned r = 0; r < kPhases; ++r) {
    vorel::design_row(spec, kPhases, r + 2, r2);
    float* c = table_ + size_t(r) * stride_;
    for (unsigned j = 0; j < len; ++j) {
      const bool tap = j < ntaps;
      c[j] = tap ? float(r0[j]) : 0.0f;
      c[len + j] = tap ? float(r1[j] - r0[j]) : 0.0f;
      c[2 * len + j] = tap ? float(r2[j] - 2.0 * r1[j] + r0[j]) : 0.0f;
    }
    double* t = r0;
    r0 = r1;
    r1 = r2;
    r2 = t;
  }
  slope_ = len;
  // 1/ratio as a double, held exactly: its fraction has at most 53
  // significant bits, all of them at or above 2^-64 for every accepted ratio.
  const double step = 1.0 / ratio;
  const double whole = std::floor(step);
  step_int_ = static_cast<unsigned>(whole);
  step_frac_ = static_cast<uint64_t>(std::ldexp(step - whole, 64));
  return reset();
}

int VResampler::reset() {
  if (!table_) return 1;
  restart();
  frac_ = 0;
  return 0;
}

int VResampler::process() {
  static_assert(kPhases == 1u << kPhaseBits, "the row is the top bits of the fraction");
  return run(
      // Every frame the remaining outputs need, exactly.
      [this]() -> unsigned long long {
        const unsigned long long k = frames_out - 1;
        const unsigned __int128 f = (unsigned __int128)step_frac_ * k + frac_;
        return nread_ + k * step_int_ + (unsigned long long)(f >> 64);
      },
      [this](unsigned limit) {
        // Locals: the jobs' stores could otherwise alias the members.
        const unsigned avail = hist_.ahead(), start = hist_.start(), whole = step_int_;
        const uint64_t step = step_frac_;
        uint64_t frac = frac_;
        unsigned adv = 0, m = 0, nread = nread_;
        vorel::Job* jobs = jobs_;
        while (m < limit && nread <= avail - adv) {
          adv += nread;
          const unsigned row = static_cast<unsigned>(frac >> (64 - kPhaseBits));
          // The next 24 bits blend towards row + 1 (exact in a float).
          const float a = float((frac << kPhaseBits) >> 40) * 0x1p-24f;
          jobs[m] = {start + adv, m, row, a};
          ++m;
          const uint64_t f = frac + step;
          nread = whole + (f < frac ? 1 : 0);
          frac = f;
        }
        frac_ = frac;
        nread_ = nread;
        hist_.advance(adv);
        return m;
      },
      [this](unsigned m) {
        sort_jobs(m);
        make_sorted(m, true);
      });
}
