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
// The short stage after the doubler costs about what a single stage spends
// on a filter of 32 taps a side: shorter filters go without.
constexpr unsigned kMinDoubledHlen = 32;

// Whether the conversion goes through the doubler. It makes two outputs per
// input frame with the whole filter, which grows as 1 / ratio below 1, so
// per output it costs as 1 / ratio^2 where the single stage costs as
// 1 / ratio: far down it loses. The smallest ratios below are where the two
// took about the same time (library alone, best of 15 alternating runs);
// a single stage moves its row to each output's phase once for all
// channels, so the doubler gains most on a lone channel. (AVX2's doubler
// folds its rows, AVX-512's takes lanes: their costs differ.) Without AVX2
// the one-output kernels stay.
bool doubled(double ratio, unsigned nchan, unsigned hlen) {
  const Kernels& k = kernels();
  if (!k.doubler || hlen < kMinDoubledHlen) return false;
  // Lone channel, two, more.
  static constexpr double kWide[3] = {0.47, 0.63, 0.68};    // 16 lanes
  static constexpr double kNarrow[3] = {0.47, 0.72, 0.76};  // 8 lanes, folded
  const unsigned i = nchan == 1 ? 0 : nchan == 2 ? 1 : 2;
  if (k.width >= 16) return ratio >= kWide[i];
  if (k.width >= 8) return ratio >= kNarrow[i];
  return false;
}

// Fills `rows` table rows of `len` floats each (ntaps of them coefficients,
// the rest zeros), each followed by its slope and curvature, rows `stride`
// floats apart: row r holds phase 2r's coefficients c, with the slope d and
// curvature e of the quadratic through phases 2r, 2r + 1 and 2r + 2
// (forward differences, taken in double precision); an output a phases
// past phase 2r (0 <= a < 2) uses c + a (d + (a - 1) / 2 e). Linear
// interpolation alone would leave the rows' curvature as a spurious
// modulation of high tones. Each quadratic serving two phase intervals (its
// error is as small on the second as on the first) halves the table and
// doubles the outputs that share a row. False when memory is short.
bool fill_rows(const FilterSpec& spec, unsigned rows, unsigned len, float* table, size_t stride) {
  const unsigned ntaps = 2 * spec.half;
  std::unique_ptr<double[]> buf(new (std::nothrow) double[size_t(3) * ntaps]);
  if (!buf) return false;
  double* r0 = buf.get();
  double* r1 = r0 + ntaps;
  double* r2 = r1 + ntaps;
  const unsigned phases = 2 * rows;
  design_row(spec, phases, 0, r0);
  for (unsigned r = 0; r < rows; ++r) {
    design_row(spec, phases, 2 * r + 1, r1);
    design_row(spec, phases, 2 * r + 2, r2);
    float* c = table + size_t(r) * stride;
    for (unsigned j = 0; j < len; ++j) {
      const bool tap = j < ntaps;
      c[j] = tap ? float(r0[j]) : 0.0f;
      c[len + j] = tap ? float(r1[j] - r0[j]) : 0.0f;
      c[2 * len + j] = tap ? float(r2[j] - 2.0 * r1[j] + r0[j]) : 0.0f;
    }
    std::swap(r0, r2);  // the next row starts where this one's quadratic ends
  }
  return true;
}
}  // namespace

int VariableRatio::setup(double ratio, unsigned nchan, unsigned hlen) {
  // Written so that NaN fails too.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return kRefused;
  if (const int err = make(ratio, nchan, hlen)) return err;
  const bool two = pre_.taps() != 0;
  // 1/ratio as a double, held exactly (and doubled exactly for the
  // doubler's rate): its fraction has at most 53 significant bits, all of
  // them at or above 2^-64 for every accepted ratio.
  const double step = (two ? 2.0 : 1.0) * (1.0 / ratio);
  const double whole = std::floor(step);
  step_int_ = static_cast<unsigned>(whole);
  step_frac_ = static_cast<uint64_t>(std::ldexp(step - whole, 64));
  step_rem_ = 0;
  den_ = 1;
  return reset();
}

int VariableRatio::setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen) {
  if (fs_inp == 0 || fs_out == 0) return kRefused;
  const double ratio = double(fs_out) / double(fs_inp);
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return kRefused;
  if (const int err = make(ratio, nchan, hlen)) return err;
  const bool two = pre_.taps() != 0;
  // The step M / L in frames (2M / L at the doubler's rate): whole frames,
  // then the fraction rem / L as 64-bit fixed point with the remainder of
  // its division kept apart, so that positions stay exact for ever.
  const unsigned g = std::gcd(fs_inp, fs_out), L = fs_out / g;
  const unsigned long long M = (two ? 2ull : 1ull) * (fs_inp / g);
  const unsigned __int128 scaled = (unsigned __int128)(M % L) << 64;
  step_int_ = unsigned(M / L);
  step_frac_ = static_cast<uint64_t>(scaled / L);
  step_rem_ = static_cast<uint64_t>(scaled % L);
  den_ = L;
  return reset();
}

int VariableRatio::make(double ratio, unsigned nchan, unsigned hlen) {
  pre_.release();
  if (nchan == 0 || nchan > kMaxChannels) return kRefused;
  if (hlen < kMinHlen || hlen > kMaxHlen) return kRefused;
  const FilterSpec spec = filter_spec(hlen, ratio);
  return doubled(ratio, nchan, hlen) ? make_short_table(spec, nchan) : make_table(spec, nchan);
}

int VariableRatio::make_table(const FilterSpec& spec, unsigned nchan) {
  const unsigned ntaps = 2 * spec.half;
  const unsigned len = (ntaps + 15) & ~15u;  // floats per row
  if (const int err = allocate(size_t(3 * len) * kRows, 3 * len, ntaps, nchan, kRows)) return err;
  if (!fill_rows(spec, kRows, len, table_, stride_)) {
    release();
    return kMemoryShort;
  }
  slope_ = len;
  return 0;
}

int VariableRatio::make_short_table(const FilterSpec& spec, unsigned nchan) {
  // The doubler leaves the band below half its output's Nyquist frequency
  // (at most 0.49 of it) and nothing up to 1.51 but the images of that
  // band: the short filter's transition runs between, centred on 1. 12 taps
  // a side stop the images at -140 dB (8 left them at -109 dB).
  FilterSpec s2;
  s2.half = kShortTaps / 2;
  s2.beta = kKaiserBeta;
  s2.cutoff = 1.0;
  s2.width = 2.0 * (kDesignAttenuation - 7.95) / (14.36 * 2.0 * s2.half);
  if (const int err = allocate(size_t(kShortRow) * kShortRows, kShortRow, kShortTaps, nchan, 0))
    return err;
  if (!pre_.init(nchan, spec) || !fill_rows(s2, kShortRows, kShortPart, table_, stride_)) {
    release();
    pre_.release();
    return kMemoryShort;
  }
  slope_ = kShortPart;
  reach_ = pre_.taps() / 2 + kShortTaps / 4;
  return 0;
}

int VariableRatio::reset() {
  if (!table_) return 1;
  restart();
  frac_ = 0;
  rem_ = 0;
  if (pre_.taps()) {
    pre_.clear();
    // The first output's short window starts at the doubler's second output.
    nread_ = ntaps_ + 1;
    fed_ = made_ = 0;
  }
  return 0;
}

unsigned long long VariableRatio::want() const {
  const unsigned long long k = frames_out - 1;
  const unsigned __int128 f = (unsigned __int128)step_frac_ * k + frac_;
  return nread_ + k * step_int_ + (unsigned long long)(f >> 64);
}

template <bool Sorted>
unsigned VariableRatio::plan(unsigned limit) {
  // The single stage sorts its batches; the short stage after the doubler
  // takes them in order, from its own table.
  constexpr unsigned bits = Sorted ? kRowBits : kShortRowBits;
  const unsigned avail = hist_.ahead(), start = hist_.start();
  unsigned* count = counts_;
  if (Sorted) std::memset(count, 0, kRows * sizeof(unsigned));
  unsigned adv = 0, m = 0;
  // Lists outputs while their windows lie within the input; next() gives
  // the carry of the fraction's remainder into its last bit at each step.
  auto list = [&](auto next) __attribute__((always_inline)) {
    // Locals: the jobs' stores could otherwise alias the members.
    const unsigned whole = step_int_;
    const uint64_t step = step_frac_;
    uint64_t frac = frac_;
    unsigned pos = nread_;  // where the next output's window ends
    Job* jobs = jobs_;
    // (The short stage's jobs are half the size, in the same memory.)
    static_assert(sizeof(ShortJob) <= sizeof(Job) && alignof(ShortJob) <= alignof(Job), "room for them");
    ShortJob* short_jobs = reinterpret_cast<ShortJob*>(jobs_);
    while (m < limit && pos <= avail) {
      adv = pos;
      // The row, then 24 bits placing the output between the row's phase
      // and two phases on (exact in a float).
      if constexpr (Sorted) {
        const unsigned row = static_cast<unsigned>(frac >> (64 - bits));
        const float a = float((frac << bits) >> 40) * 0x1p-23f;
        jobs[m] = {start + pos, m, row, a};
        ++count[row];
      } else {
        short_jobs[m] = {start + pos, static_cast<unsigned>(frac >> (40 - bits))};
      }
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
}

int VariableRatio::process() {
  static_assert(kRows == 1u << kRowBits, "the row is the top bits of the fraction");
  static_assert(kShortRows == 1u << kShortRowBits, "likewise after the doubler");
  if (!pre_.taps())
    return run(
        // Every frame the remaining outputs need, exactly.
        [this] { return want(); }, [this](unsigned limit) { return plan<true>(limit); },
        [this](unsigned m) {
          sort_jobs(m);
          make_sorted(m, true);
        });
  return run_fed(
      [this] {
        // What the doubler can make goes straight into the history.
        const unsigned r = hist_.reserve(2 * pre_.ready()) / 2;
        if (r > 0) {
          pre_.make(r, hist_.write_at(0), hist_.stride());
          hist_.commit(2 * r);
          made_ += 2 * r;
          return true;
        }
        if (frames_in == 0) return false;
        // Every input frame the remaining outputs need, as above: doubler
        // output y needs input frames up to y / 2 + taps - 1. (One more when
        // that leaves out a carry of the remainder.)
        const unsigned long long y = made_ - hist_.ahead() + want();
        const unsigned long long need = y > 0 ? (y - 1) / 2 + pre_.taps() : 0;
        unsigned n = need > fed_ ? (need - fed_ < frames_in ? unsigned(need - fed_) : frames_in) : 1;
        n = pre_.push(data_in, n);
        if (data_in) data_in += size_t(n) * nchan_;
        frames_in -= n;
        fed_ += n;
        return n > 0;
      },
      [this](unsigned limit) { return plan<false>(limit); },
      [this](unsigned m) {
        kern_->short_jobs(table_, reinterpret_cast<const ShortJob*>(jobs_), m, hist_.base(), hist_.stride(),
                          nchan_, data_out);
      });
}

}  // namespace vorel
