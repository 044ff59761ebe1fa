// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "vresampler.h"

#include <cmath>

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
  const unsigned stride = (ntaps + 15) & ~15u;
  // kPhases + 1 rows: phase r blends towards r + 1, the last one being
  // the first delayed by a whole frame.
  if (!allocate(size_t(stride) * (kPhases + 1), stride, ntaps, nchan, kPhases)) return 1;
  vorel::design_rows(spec, kPhases, kPhases + 1, table_, stride_);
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
