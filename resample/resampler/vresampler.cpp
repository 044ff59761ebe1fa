#include "vresampler.h"

#include <cmath>

#include "dotprod.h"
#include "filterdesign.h"

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr double kMinRatio = 1.0 / 32.0;
constexpr double kMaxRatio = 32.0;
}  // namespace

VResampler::VResampler() = default;

VResampler::~VResampler() { clear(); }

void VResampler::clear() {
  hist_.release();
  vorel::free_floats(table_);
  table_ = nullptr;
  stride_ = ntaps_ = nchan_ = nread_ = 0;
  step_ = frac_ = 0.0;
}

int VResampler::setup(double ratio, unsigned int nchan, unsigned int hlen) {
  clear();
  // Written so that NaN fails too.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return 1;
  if (nchan == 0 || nchan > kMaxChannels) return 1;
  if (hlen < kMinHlen || hlen > kMaxHlen) return 1;

  const vorel::FilterSpec spec = vorel::filter_spec(hlen, ratio);
  ntaps_ = 2 * spec.half;
  stride_ = (ntaps_ + 7) & ~7u;
  if (size_t(stride_) * 2 * kPhases > vorel::kMaxTableFloats) {
    clear();
    return 1;
  }
  table_ = vorel::alloc_floats(size_t(stride_) * 2 * kPhases);
  float* rows = vorel::alloc_floats(size_t(stride_) * (kPhases + 1));
  if (!table_ || !rows || !hist_.init(nchan, ntaps_)) {
    vorel::free_floats(rows);
    clear();
    return 1;
  }
  vorel::design_rows(spec, kPhases, kPhases + 1, rows, stride_);
  for (unsigned r = 0; r < kPhases; ++r) {
    const float* c0 = rows + size_t(r) * stride_;
    const float* c1 = c0 + stride_;
    float* e = table_ + size_t(r) * 2 * stride_;
    for (unsigned j = 0; j < stride_; ++j) {
      e[j] = c0[j];
      e[stride_ + j] = static_cast<float>(double(c1[j]) - double(c0[j]));
    }
  }
  vorel::free_floats(rows);
  nchan_ = nchan;
  step_ = 1.0 / ratio;
  return reset();
}

int VResampler::reset() {
  if (!table_) return 1;
  hist_.clear();
  frac_ = 0.0;
  nread_ = ntaps_;
  return 0;
}

int VResampler::inpsize() const { return static_cast<int>(ntaps_); }

int VResampler::process() {
  if (!table_) return 1;
  const vorel::Kernels& k = vorel::kernels();
  while (frames_out > 0) {
    if (nread_ > 0) {
      // The frames the remaining outputs will need. The position is summed
      // output by output, so this closed form may be off by one either way:
      // one less is asked for, never more than needed.
      const unsigned n = hist_.feed(nread_, data_in, frames_in, [this] {
        const double need = nread_ + std::floor(frac_ + double(frames_out - 1) * step_) - 1.0;
        return need > nread_ ? static_cast<unsigned long long>(std::fmin(need, 1e18)) : nread_;
      });
      if (n == 0) break;
      nread_ -= n;
    } else {
      if (data_out) {
        // frac_ < 1 and kPhases is a power of two, so row < kPhases exactly.
        const double x = frac_ * kPhases;
        const unsigned row = static_cast<unsigned>(x);
        const double a = x - row;
        const float* c = table_ + size_t(row) * 2 * stride_;
        hist_.filter_interp(k, c, c + stride_, static_cast<float>(a), data_out);
        data_out += nchan_;
      }
      --frames_out;
      frac_ += step_;
      nread_ = static_cast<unsigned>(frac_);  // frac_ >= 0: truncation is floor
      frac_ -= nread_;
    }
  }
  return 0;
}
