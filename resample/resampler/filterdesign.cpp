// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "filterdesign.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace vorel {

namespace {
constexpr double kAttenuation = kDesignAttenuation;
// Points of the exchange's grid per coefficient (16 found the same
// designs in twice the time).
constexpr unsigned kGridDensity = 8;
// Passband error allowed per unit of stopband error in the doubler's
// design: 1000 leaves a ripple of about 5e-5 (0.0004 dB, a fourth of
// libsoxr HQ's) at -146 dB with 0.76 of a Kaiser window's taps, where 100
// needed 0.86 of them.
constexpr double kDoublerPassWeight = 0.001;
// The fewest taps tried, as a fraction of the window's.
constexpr double kMinimaxShare = 0.76;
// Interpolator taps a side at twice the rate that make the fixed-ratio
// tables' minimax design continuous.
constexpr unsigned kComposeTaps = 12;
// Longer doubler filters keep the window: the exchange's cost grows as the
// cube of the length (6 ms for 88 taps a side, about 40 ms for 207), and
// in double precision it settles less often beyond about 200.
constexpr unsigned kMaxMinimaxHalf = 240;

// A cosine polynomial given by its values c at n nodes x (cosines of
// frequencies) in barycentric form: weights g[k] = 1 / prod over j != k of
// (x[k] - x[j]), scaled by a common factor (their magnitudes span far more
// than a double holds, so each product keeps its binary exponent apart,
// gathered every few factors: logarithms took most of a design's time).
void barycentric_weights(const double* x, unsigned n, double* g, int* exps) {
  int most = INT_MIN;
  for (unsigned k = 0; k < n; ++k) {
    double p = 1.0;
    int e = 0;
    for (unsigned j = 0; j < n; ++j) {
      if (j == k) continue;
      p *= x[k] - x[j];  // each factor within [2^-60, 2]: 16 of them stay in range
      if ((j & 15) == 15) {
        int f;
        p = std::frexp(p, &f);
        e += f;
      }
    }
    int f;
    p = std::frexp(p, &f);
    e += f;
    g[k] = 1.0 / p;  // magnitude in (1, 2]
    exps[k] = -e;
    if (exps[k] > most) most = exps[k];
  }
  for (unsigned k = 0; k < n; ++k) g[k] = std::ldexp(g[k], exps[k] - most);
}

double barycentric_value(const double* x, const double* g, const double* c, unsigned n, double at) {
  double num = 0.0, den = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    const double t = at - x[k];
    if (t == 0.0) return c[k];
    const double q = g[k] / t;
    num += q * c[k];
    den += q;
  }
  return num / den;
}
}  // namespace

// By its power series; converges quickly for the arguments a Kaiser window
// needs (below 20).
double bessel_i0(double x) {
  const double q = 0.25 * x * x;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

FilterSpec filter_spec(unsigned hlen, double ratio) {
  FilterSpec s;
  const double rho = ratio < 1.0 ? ratio : 1.0;
  s.half = rho < 1.0 ? static_cast<unsigned>(std::ceil(hlen / rho - 1e-9)) : hlen;
  s.beta = kKaiserBeta;
  // Kaiser's estimate of the transition width (relative to the input Nyquist
  // frequency) for this length, plus a little margin so that the stopband
  // starts at the lower Nyquist frequency rather than around it.
  s.width = 2.0 * (kAttenuation - 7.95) / (14.36 * 2.0 * s.half);
  s.cutoff = rho * (1.0 - 0.5 * s.width - 0.008);
  return s;
}

void design_row(const FilterSpec& spec, unsigned nphase, unsigned r, double* row) {
  const unsigned ntaps = 2 * spec.half;
  const double h = spec.half;
  const double i0beta = bessel_i0(spec.beta);
  const double u = double(r) / double(nphase);
  double sum = 0.0;
  for (unsigned j = 0; j < ntaps; ++j) {
    const double t = h - 1.0 - double(j) + u;  // distance from the output instant
    const double z = t / h;
    double v = 0.0;
    if (z > -1.0 && z < 1.0) {
      const double w = bessel_i0(spec.beta * std::sqrt(1.0 - z * z)) / i0beta;
      const double x = M_PI * spec.cutoff * t;
      v = spec.cutoff * (x == 0.0 ? 1.0 : std::sin(x) / x) * w;
    }
    row[j] = v;
    sum += v;
  }
  for (unsigned j = 0; j < ntaps; ++j) row[j] /= sum;
}

void design_rows(const FilterSpec& spec, unsigned nphase, unsigned nrows,
                 float* table, unsigned stride) {
  const unsigned ntaps = 2 * spec.half;
  std::vector<double> row(ntaps);
  for (unsigned r = 0; r < nrows; ++r) {
    design_row(spec, nphase, r, row.data());
    float* out = table + static_cast<size_t>(r) * stride;
    for (unsigned j = 0; j < ntaps; ++j) out[j] = static_cast<float>(row[j]);
    for (unsigned j = ntaps; j < stride; ++j) out[j] = 0.0f;
  }
}

bool minimax_lowpass(unsigned m, double wp, double ws, double pass_weight, double* b,
                     double* stop_error) {
  const unsigned n = m + 2;  // extremal frequencies: m + 1 coefficients and the error
  if (!(wp > 0.0 && wp < ws && ws < M_PI) || pass_weight <= 0.0) return false;
  // The grid: both bands, their edges included, points shared out by width.
  const size_t total = size_t(kGridDensity) * (m + 1);
  const double span = wp + (M_PI - ws);
  size_t np = size_t(std::ceil(double(total) * wp / span));
  if (np < 2) np = 2;
  const size_t ns = total > np + 2 ? total - np : 2;
  const size_t grid = np + ns;
  std::vector<double> x, want, weight, err, xe, g, c, values;
  std::vector<int> exps;
  std::vector<size_t> ext, next, before;
  try {
    x.resize(grid), want.resize(grid), weight.resize(grid), err.resize(grid);
    xe.resize(n), g.resize(n), exps.resize(n), c.resize(n), values.resize(m + 1);
    ext.resize(n), before.reserve(n);
    next.reserve(grid);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < grid; ++i) {
    const bool pass = i < np;
    const double w = pass ? wp * double(i) / double(np - 1) : ws + (M_PI - ws) * double(i - np) / double(ns - 1);
    x[i] = std::cos(w);
    want[i] = pass ? 1.0 : 0.0;
    weight[i] = pass ? pass_weight : 1.0;
  }
  for (unsigned k = 0; k < n; ++k) ext[k] = size_t(k) * (grid - 1) / (n - 1);

  double delta = 0.0, largest = 0.0;
  bool settled = false;
  for (int iter = 0; iter < 100 && !settled; ++iter) {
    for (unsigned k = 0; k < n; ++k) xe[k] = x[ext[k]];
    barycentric_weights(xe.data(), n, g.data(), exps.data());
    // The error that alternates at the nodes: delta, then the values the
    // polynomial takes there.
    double num = 0.0, den = 0.0;
    for (unsigned k = 0; k < n; ++k) {
      num += g[k] * want[ext[k]];
      den += (k % 2 ? -g[k] : g[k]) / weight[ext[k]];
    }
    delta = num / den;
    for (unsigned k = 0; k < n; ++k) c[k] = want[ext[k]] - (k % 2 ? -delta : delta) / weight[ext[k]];
    // The polynomial of degree m through the first n - 1 of them.
    for (unsigned k = 0; k + 1 < n; ++k) g[k] *= xe[k] - xe[n - 1];
    largest = 0.0;
    for (size_t i = 0; i < grid; ++i) {
      err[i] = weight[i] * (want[i] - barycentric_value(xe.data(), g.data(), c.data(), n - 1, x[i]));
      largest = std::fmax(largest, std::fabs(err[i]));
    }
    if (largest <= std::fabs(delta) * (1.0 + 1e-6)) {
      settled = true;
      break;
    }
    before = ext;
    // The new nodes: each band's local extremes at least |delta| in size,
    // alternating in sign (the larger of two neighbours alike), trimmed at
    // whichever end holds the smaller to n.
    next.clear();
    for (const auto& band : {std::make_pair(size_t(0), np), std::make_pair(np, grid)}) {
      for (size_t i = band.first; i < band.second; ++i) {
        const double e = err[i];
        // (At the old nodes the error is |delta| but for rounding, which
        // early on, delta being tiny, is not small beside it.)
        if (std::fabs(e) < std::fabs(delta) * (1.0 - 1e-3)) continue;
        const bool first = i == band.first, last = i + 1 == band.second;
        const bool peak = e > 0 ? (first || e > err[i - 1]) && (last || e >= err[i + 1])
                                : (first || e < err[i - 1]) && (last || e <= err[i + 1]);
        if (!peak) continue;
        if (!next.empty() && (err[next.back()] > 0) == (e > 0)) {
          if (std::fabs(e) > std::fabs(err[next.back()])) next.back() = i;
        } else {
          next.push_back(i);
        }
      }
    }
    if (next.size() < n || std::fabs(delta) < 1e-10) {  // (the designs here end near 1e-7)
      // Early on, delta tiny, rounding makes the errors at the nodes noise
      // that can hide extremes or trim the wrong ones: each node moves
      // instead to the largest error of its sign around it, between its
      // moved predecessor and its successor, which always leaves n.
      for (unsigned k = 0; k < n; ++k) {
        const double sign = (k % 2 ? -delta : delta) > 0 ? 1.0 : -1.0;
        const size_t floor = k ? ext[k - 1] + 1 : 0, ceiling = k + 1 < n ? ext[k + 1] - 1 : grid - 1;
        size_t j = ext[k];
        while (j > floor && sign * err[j - 1] > sign * err[j]) --j;
        if (j == ext[k])
          while (j < ceiling && sign * err[j + 1] > sign * err[j]) ++j;
        ext[k] = j;
      }
    } else {
      size_t lo = 0, hi = next.size();
      while (hi - lo > n) {
        if (std::fabs(err[next[lo]]) < std::fabs(err[next[hi - 1]]))
          ++lo;
        else
          --hi;
      }
      for (unsigned k = 0; k < n; ++k) ext[k] = next[lo + k];
    }
    // Nodes that no longer move, the largest error just off them on the
    // grid: as good as this grid gives.
    if (ext == before) {
      if (largest > std::fabs(delta) * (1.0 + 1e-3)) return false;
      settled = true;
    }
  }
  if (!settled) return false;
  // The coefficients from the polynomial's values at 2m + 1 equally spaced
  // frequencies (an inverse cosine transform).
  const unsigned len = 2 * m + 1;
  for (unsigned j = 0; j <= m; ++j)
    values[j] = barycentric_value(xe.data(), g.data(), c.data(), n - 1, std::cos(2.0 * M_PI * j / len));
  for (unsigned k = 0; k <= m; ++k) {
    double sum = values[0];
    for (unsigned j = 1; j <= m; ++j) sum += 2.0 * values[j] * std::cos(2.0 * M_PI * double((size_t(j) * k) % len) / len);
    b[k] = sum / len;
  }
  *stop_error = largest;
  return true;
}

namespace {
// The fewest taps a side h (of three lengths tried from kMinimaxShare of
// spec.half up) for which a minimax design with spec's band edges at twice
// the rate reaches kDoublerAttenuation: b gets its one side, b[k] at k / 2
// frames from the centre (k <= 2h - 1). False when none does.
bool minimax_design(const FilterSpec& spec, unsigned* h_out, std::vector<double>* b) {
  if (spec.half > kMaxMinimaxHalf) return false;
  // Band edges at twice the rate, in radians per sample.
  const double wp = 0.5 * M_PI * (spec.cutoff - 0.5 * spec.width);
  const double ws = 0.5 * M_PI * (spec.cutoff + 0.5 * spec.width);
  // (Between the grid's points the error peaks up to about 1.5 dB higher.)
  const double limit = std::pow(10.0, -(kDoublerAttenuation + 1.5) / 20.0);
  const unsigned first = static_cast<unsigned>(std::ceil(kMinimaxShare * spec.half));
  const unsigned step = (spec.half + 49) / 50;  // 2 % more each try
  for (unsigned h = first, tries = 0; h < spec.half && tries < 3; h += step, ++tries) {
    const unsigned m = 2 * h - 1;  // 4h - 1 taps at twice the rate
    try {
      b->assign(m + 1, 0.0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    double stop = 0.0;
    if (minimax_lowpass(m, wp, ws, kDoublerPassWeight, b->data(), &stop) && stop <= limit) {
      *h_out = h;
      return true;
    }
  }
  return false;
}
}  // namespace

bool doubler_rows(const FilterSpec& spec, unsigned* half, double* c0, double* c1) {
  std::vector<double> b;
  unsigned h = 0;
  if (!minimax_design(spec, &h, &b)) {
    *half = spec.half;
    design_row(spec, 2, 0, c0);
    design_row(spec, 2, 1, c1);
    return true;
  }
  // As design_row lays the rows out: tap j of phase p at 2 (h - 1 - j) + p
  // half-frames from the centre (the last of phase 0 beyond the filter).
  const unsigned m = 2 * h - 1;
  double sum = 0.0;
  for (unsigned j = 0; j < 2 * h; ++j) {
    const int k0 = 2 * (int(h) - 1 - int(j)), k1 = k0 + 1;
    c0[j] = unsigned(std::abs(k0)) <= m ? b[std::abs(k0)] : 0.0;
    c1[j] = b[std::abs(k1)];
    sum += c0[j] + c1[j];
  }
  // Unity gain at DC, both rows scaled alike: scaled apart they would each
  // sum to 1 but lift the stopband by the image of their difference, which
  // is as large as the ripple there.
  const double scale = 2.0 / sum;
  for (unsigned j = 0; j < 2 * h; ++j) {
    c0[j] *= scale;
    c1[j] *= scale;
  }
  *half = h;
  return true;
}

bool composed_filter(const FilterSpec& spec, unsigned* half, std::vector<double>* proto) {
  // The window's response stays within 0.01 dB an eighth of the way into
  // its transition band (44.1 kHz: -0.006 dB at 20 kHz); the minimax
  // design keeps its passband that far, the stopband where it was, with
  // the window's length for that narrower transition as its measure.
  FilterSpec narrow = spec;
  narrow.cutoff = spec.cutoff + 0.06 * spec.width;
  narrow.width = 0.88 * spec.width;
  narrow.half = static_cast<unsigned>(std::ceil(spec.half / 0.88));
  // Worth it only where it saves a tenth of the taps or more.
  if (kMinimaxShare * narrow.half + 1 > 0.9 * spec.half) return false;
  unsigned h = 0;
  if (!minimax_design(narrow, &h, proto) || h + 1 > 0.9 * spec.half) return false;
  // Past the design's own span the interpolator's tails leave taps below
  // 1e-8 beyond one frame: those are left out.
  *half = h + 1;
  return true;
}

void design_composed_rows(unsigned half, const std::vector<double>& proto, unsigned nphase,
                          unsigned nrows, float* table, unsigned stride) {
  const long m = long(proto.size()) - 1;  // the design's taps either side of its centre
  const unsigned ntaps = 2 * half;
  constexpr int reach = int(kComposeTaps);  // interpolator taps a side, in half-frames
  // The interpolator's window: deeper than the design's stopband, its
  // transition falling between the design's band and its first image.
  const double beta = 0.1102 * kDesignAttenuation;
  const double i0beta = bessel_i0(beta);
  std::vector<double> row(ntaps);
  // Tap j lies t = half - 1 - j + r / nphase frames from the output instant,
  // 2t half-frames: the design's tap k weighs g(2t - k). The fraction of 2t
  // is the row's, so its interpolator weights are too.
  auto make_row = [&](unsigned r) {
    const double q = 2.0 * double(r) / double(nphase);
    const long whole = long(std::floor(q));
    const double frac = q - double(whole);
    double g[2 * kComposeTaps];  // g(frac - i) for i from 1 - reach to reach
    for (int i = 1 - reach; i <= reach; ++i) {
      const double u = frac - double(i), z = u / reach;
      double v = 0.0;
      if (z > -1.0 && z < 1.0) {
        const double x = M_PI * u;
        v = (x == 0.0 ? 1.0 : std::sin(x) / x) * bessel_i0(beta * std::sqrt(1.0 - z * z)) / i0beta;
      }
      g[i + reach - 1] = v;
    }
    double sum_row = 0.0;
    for (unsigned j = 0; j < ntaps; ++j) {
      const long centre = 2 * (long(half) - 1 - long(j)) + whole;
      double sum = 0.0;
      for (int i = 1 - reach; i <= reach; ++i) {
        const long k = centre + i;
        if (k >= -m && k <= m) sum += proto[size_t(std::labs(k))] * g[i + reach - 1];
      }
      row[j] = sum;
      sum_row += sum;
    }
    return sum_row;
  };
  // Unity gain at DC over all rows alike (rows scaled apart would modulate
  // the stopband's ripple onto the signal): one pass for the gain, one to
  // write.
  double total = 0.0;
  for (unsigned r = 0; r < nrows; ++r) total += make_row(r);
  const double scale = double(nrows) / total;
  for (unsigned r = 0; r < nrows; ++r) {
    make_row(r);
    float* out = table + size_t(r) * stride;
    for (unsigned j = 0; j < ntaps; ++j) out[j] = static_cast<float>(row[j] * scale);
    for (unsigned j = ntaps; j < stride; ++j) out[j] = 0.0f;
  }
}

}  // namespace vorel
