// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "filterdesign.h"

#include <cmath>
#include <vector>

namespace vorel {

namespace {
constexpr double kAttenuation = kDesignAttenuation;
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

}  // namespace vorel
