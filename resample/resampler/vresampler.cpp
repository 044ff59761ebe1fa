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
  step_ = frac_ = 0.0;
}

int VResampler::setup(double ratio, unsigned int nchan, unsigned int hlen) {
  clear();
  // Written so that NaN fails too.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return 1;
  if (nchan == 0 || nchan > kMaxChannels) return 1;
  if (hlen < kMinHlen || hlen > kMaxHlen) return 1;

  const vorel::FilterSpec spec = vorel::filter_spec(hlen, ratio);
  const unsigned ntaps = 2 * spec.half;
  const unsigned stride = (ntaps + 7) & ~7u;
  if (!allocate(size_t(stride) * 2 * kPhases, stride, ntaps, nchan)) return 1;
  float* rows = vorel::alloc_floats(size_t(stride) * (kPhases + 1));
  if (!rows) {
    clear();
    return 1;
  }
  vorel::design_rows(spec, kPhases, kPhases + 1, rows, stride);
  for (unsigned r = 0; r < kPhases; ++r) {
    const float* c0 = rows + size_t(r) * stride;
    const float* c1 = c0 + stride;
    float* e = table_ + size_t(r) * 2 * stride;
    for (unsigned j = 0; j < stride; ++j) {
      e[j] = c0[j];
      e[stride + j] = static_cast<float>(double(c1[j]) - double(c0[j]));
    }
  }
  vorel::free_floats(rows);
  step_ = 1.0 / ratio;
  return reset();
}

int VResampler::reset() {
  if (!table_) return 1;
  restart();
  frac_ = 0.0;
  return 0;
}

int VResampler::process() {
  return run(
      // The position is summed output by output, so this closed form may be
      // off by one either way: one less is asked for, never more than needed.
      [this]() -> unsigned long long {
        const double need = nread_ + std::floor(frac_ + double(frames_out - 1) * step_) - 1.0;
        return need > nread_ ? static_cast<unsigned long long>(std::fmin(need, 1e18)) : nread_;
      },
      [this](const vorel::Kernels& k, float* out) {
        // frac_ < 1 and kPhases is a power of two, so row < kPhases exactly.
        const double x = frac_ * kPhases;
        const unsigned row = static_cast<unsigned>(x);
        const float* c = table_ + size_t(row) * 2 * stride_;
        hist_.filter_interp(k, c, c + stride_, static_cast<float>(x - row), out);
      },
      [this] {
        frac_ += step_;
        const unsigned n = static_cast<unsigned>(frac_);  // frac_ >= 0: truncation is floor
        frac_ -= n;
        return n;
      });
}
