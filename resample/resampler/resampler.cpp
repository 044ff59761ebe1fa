// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "resampler.h"

#include <numeric>

#include "filterdesign.h"

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr unsigned kMaxFactor = 32;  // output/input ratio between 1/32 and 32
}  // namespace

Resampler::Resampler() = default;

Resampler::~Resampler() = default;

void Resampler::clear() {
  release();
  nphase_ = step_ = step_int_ = step_rem_ = phase_ = 0;
}

int Resampler::setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan,
                     unsigned int hlen) {
  clear();
  if (fs_inp == 0 || fs_out == 0 || nchan == 0 || nchan > kMaxChannels) return 1;
  if (hlen < kMinHlen || hlen > kMaxHlen) return 1;
  const unsigned g = std::gcd(fs_inp, fs_out);
  const unsigned L = fs_out / g, M = fs_inp / g;
  if (L > kMaxPhases) return 1;
  if (M > kMaxFactor * L || L > kMaxFactor * M) return 1;

  const vorel::FilterSpec spec = vorel::filter_spec(hlen, double(L) / double(M));
  const unsigned ntaps = 2 * spec.half;
  const unsigned stride = (ntaps + 15) & ~15u;
  if (!allocate(size_t(stride) * L, stride, ntaps, nchan, 0)) return 1;
  vorel::design_rows(spec, L, L, table_, stride_);
  // Whole rounds of 4 L outputs where they fit: each row then serves a
  // multiple of four jobs, the kernel's block.
  if (4 * L <= batch_) batch_ = batch_ / (4 * L) * (4 * L);
  nphase_ = L;
  step_ = M;
  step_int_ = M / L;
  step_rem_ = M % L;
  return reset();
}

int Resampler::reset() {
  if (!table_) return 1;
  restart();
  phase_ = 0;
  return 0;
}

int Resampler::process() {
  return run(
      // Every frame the remaining outputs need, exactly: a call that fills
      // the output consumes only what those outputs needed.
      [this] { return nread_ + (phase_ + (unsigned long long)(frames_out - 1) * step_) / nphase_; },
      [this](unsigned limit) {
        // Locals: the jobs' stores could otherwise alias the members.
        const unsigned avail = hist_.ahead(), start = hist_.start();
        const unsigned L = nphase_, rem = step_rem_, whole = step_int_;
        unsigned adv = 0, m = 0, phase = phase_, nread = nread_;
        vorel::Job* jobs = jobs_;
        while (m < limit && nread <= avail - adv) {
          adv += nread;
          jobs[m] = {start + adv, m, phase, 0.0f};
          ++m;
          // phase + M split by L without a division in the chain.
          phase += rem;
          const bool wrap = phase >= L;
          phase -= wrap ? L : 0;
          nread = whole + (wrap ? 1 : 0);
        }
        phase_ = phase;
        nread_ = nread;
        hist_.advance(adv);
        return m;
      },
      [this](unsigned m) {
        // The phases repeat every L outputs, so outputs j, j + L, j + 2L ...
        // share a row: each group is every L-th job, taken in place.
        const vorel::Kernels& k = *kern_;
        const unsigned first = m < nphase_ ? m : nphase_;
        for (unsigned j = 0; j < first; ++j)
          k.batch(table_, stride_, 0, ntaps_, jobs_ + j, (m - j + nphase_ - 1) / nphase_, nphase_,
                  hist_.base(), hist_.stride(), nchan_, data_out);
      });
}
