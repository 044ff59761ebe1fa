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
  nphase_ = step_ = phase_ = 0;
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
  const unsigned stride = (ntaps + 7) & ~7u;
  if (!allocate(size_t(stride) * L, stride, ntaps, nchan)) return 1;
  vorel::design_rows(spec, L, L, table_, stride_);
  nphase_ = L;
  step_ = M;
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
      [this](const vorel::Kernels& k, float* out) {
        hist_.filter(k, table_ + size_t(phase_) * stride_, out);
      },
      [this] {
        phase_ += step_;
        const unsigned n = phase_ / nphase_;
        phase_ -= n * nphase_;
        return n;
      });
}
