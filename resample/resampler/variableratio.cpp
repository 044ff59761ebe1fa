// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "variableratio.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <utility>

#include "filterdesign.h"

namespace vorel {

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr double kMinRatio = 1.0 / 32.0;
constexpr double kMaxRatio = 32.0;
}  // namespace

int VariableRatio::setup(double ratio, unsigned nchan, unsigned hlen) {
  // Written so that NaN fails too.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return kRefused;
  if (const int err = make_table(ratio, nchan, hlen)) return err;
  // 1/ratio as a double, held exactly: its fraction has at most 53
  // significant bits, all of them at or above 2^-64 for every accepted ratio.
  const double step = 1.0 / ratio;
  const double whole = std::floor(step);
  step_int_ = static_cast<unsigned>(whole);
  step_frac_ = static_cast<uint64_t>(std::ldexp(step - whole, 64));
  return reset();
}

int VariableRatio::setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen) {
  if (fs_inp == 0 || fs_out == 0) return kRefused;
  const double ratio = double(fs_out) / double(fs_inp);
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return kRefused;
  if (const int err = make_table(ratio, nchan, hlen)) return err;
  // The step M / L in frames: whole frames, then the fraction rem / L as
  // 64-bit fixed point with the remainder of its division kept apart, so
  // that positions stay exact for ever.
  const unsigned g = std::gcd(fs_inp, fs_out), L = fs_out / g, M = fs_inp / g;
  const unsigned __int128 scaled = (unsigned __int128)(M % L) << 64;
  step_int_ = M / L;
  step_frac_ = static_cast<uint64_t>(scaled / L);
  step_rem_ = static_cast<uint64_t>(scaled % L);
  den_ = L;
  return reset();
}

int VariableRatio::make_table(double ratio, unsigned nchan, unsigned hlen) {
  if (nchan == 0 || nchan > kMaxChannels) return kRefused;
  if (hlen < kMinHlen || hlen > kMaxHlen) return kRefused;

  const FilterSpec spec = filter_spec(hlen, ratio);
  const unsigned ntaps = 2 * spec.half;
  const unsigned len = (ntaps + 15) & ~15u;  // floats per row
  // Each table row r holds phase 2r's row c, with the slope d and
  // curvature e of the quadratic through phases 2r, 2r + 1 and 2r + 2
  // (forward differences, taken in double precision); an output a phases
  // past phase 2r (0 <= a < 2) uses c + a (d + (a - 1) / 2 e). Linear
  // interpolation alone would leave the rows' curvature as a spurious
  // modulation of high tones. Each quadratic serving two phase intervals
  // (its error is as small on the second as on the first) halves the
  // table and doubles the outputs that share a row.
  std::unique_ptr<double[]> rows(new (std::nothrow) double[size_t(3) * ntaps]);
  if (!rows) return kMemoryShort;
  if (const int err = allocate(size_t(3 * len) * kRows, 3 * len, ntaps, nchan, kRows)) return err;
  double* r0 = rows.get();
  double* r1 = r0 + ntaps;
  double* r2 = r1 + ntaps;
  design_row(spec, kPhases, 0, r0);
  for (unsigned r = 0; r < kRows; ++r) {
    design_row(spec, kPhases, 2 * r + 1, r1);
    design_row(spec, kPhases, 2 * r + 2, r2);
    float* c = table_ + size_t(r) * stride_;
    for (unsigned j = 0; j < len; ++j) {
      const bool tap = j < ntaps;
      c[j] = tap ? float(r0[j]) : 0.0f;
      c[len + j] = tap ? float(r1[j] - r0[j]) : 0.0f;
      c[2 * len + j] = tap ? float(r2[j] - 2.0 * r1[j] + r0[j]) : 0.0f;
    }
    std::swap(r0, r2);  // the next row starts where this one's quadratic ends
  }
  slope_ = len;
  return 0;
}

int VariableRatio::reset() {
  if (!table_) return 1;
  restart();
  frac_ = 0;
  rem_ = 0;
  return 0;
}

int VariableRatio::process() {
  static_assert(kRows == 1u << kRowBits, "the row is the top bits of the fraction");
  return run(
      // Every frame the remaining outputs need, exactly.
      [this]() -> unsigned long long {
        const unsigned long long k = frames_out - 1;
        const unsigned __int128 f = (unsigned __int128)step_frac_ * k + frac_;
        return nread_ + k * step_int_ + (unsigned long long)(f >> 64);
      },
      [this](unsigned limit) {
        const unsigned avail = hist_.ahead(), start = hist_.start();
        unsigned* count = counts_;
        std::memset(count, 0, kRows * sizeof(unsigned));
        unsigned adv = 0, m = 0;
        // Lists outputs while their windows lie within the input; next()
        // gives the carry of the fraction's remainder into its last bit at
        // each step.
        auto list = [&](auto next) __attribute__((always_inline)) {
          // Locals: the jobs' stores could otherwise alias the members.
          const unsigned whole = step_int_;
          const uint64_t step = step_frac_;
          uint64_t frac = frac_;
          unsigned pos = nread_;  // where the next output's window ends
          Job* jobs = jobs_;
          while (m < limit && pos <= avail) {
            adv = pos;
            const unsigned row = static_cast<unsigned>(frac >> (64 - kRowBits));
            // The next 24 bits place the output between the row's phase and
            // two phases on (exact in a float).
            const float a = float((frac << kRowBits) >> 40) * 0x1p-23f;
            jobs[m] = {start + pos, m, row, a};
            ++count[row];
            ++m;
            const uint64_t f = frac + step + next();
            pos += whole + (f < frac ? 1 : 0);
            frac = f;
          }
          frac_ = frac;
          nread_ = pos - adv;
        };
        if (step_rem_ == 0) {
          list([] { return 0u; });  // a ratio given as a double
        } else {
          // The fraction's remainder carries into its last bit.
          const uint64_t drem = step_rem_, back = den_ - step_rem_;
          uint64_t rem = rem_;
          list([&] {
            const bool carry = rem >= back;
            rem = carry ? rem - back : rem + drem;
            return carry ? 1u : 0u;
          });
          rem_ = rem;
        }
        hist_.advance(adv);
        return m;
      },
      [this](unsigned m) {
        sort_jobs(m);
        make_sorted(m, true);
      });
}

}  // namespace vorel
