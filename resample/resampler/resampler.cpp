#include "resampler.h"

#include <numeric>

#include "dotprod.h"
#include "filterdesign.h"

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr unsigned kMaxFactor = 32;  // output/input ratio between 1/32 and 32
}  // namespace

Resampler::Resampler() = default;

Resampler::~Resampler() { clear(); }

void Resampler::clear() {
  hist_.release();
  vorel::free_floats(table_);
  table_ = nullptr;
  stride_ = ntaps_ = nchan_ = nphase_ = step_ = phase_ = nread_ = 0;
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
  ntaps_ = 2 * spec.half;
  stride_ = (ntaps_ + 7) & ~7u;
  if (size_t(stride_) * L > vorel::kMaxTableFloats) {
    clear();
    return 1;
  }
  table_ = vorel::alloc_floats(size_t(stride_) * L);
  if (!table_ || !hist_.init(nchan, ntaps_)) {
    clear();
    return 1;
  }
  vorel::design_rows(spec, L, L, table_, stride_);
  nchan_ = nchan;
  nphase_ = L;
  step_ = M;
  return reset();
}

int Resampler::reset() {
  if (!table_) return 1;
  hist_.clear();
  phase_ = 0;
  nread_ = ntaps_;
  return 0;
}

int Resampler::inpsize() const { return static_cast<int>(ntaps_); }

int Resampler::process() {
  if (!table_) return 1;
  const vorel::Kernels& k = vorel::kernels();
  while (frames_out > 0) {
    if (nread_ > 0) {
      // Copy in, in one run, every frame the remaining outputs will need
      // (and no more, so that a call that fills the output consumes only
      // what those outputs needed).
      const unsigned n = hist_.feed(nread_, data_in, frames_in, [this] {
        return nread_ + (phase_ + (unsigned long long)(frames_out - 1) * step_) / nphase_;
      });
      if (n == 0) break;
      nread_ -= n;
    } else {
      if (data_out) {
        hist_.filter(k, table_ + size_t(phase_) * stride_, data_out);
        data_out += nchan_;
      }
      --frames_out;
      phase_ += step_;
      nread_ = phase_ / nphase_;
      phase_ -= nread_ * nphase_;
    }
  }
  return 0;
}
