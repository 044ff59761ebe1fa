// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Signal checks for converted files: test tones and a THD+N measure.
#pragma once

#include <cmath>
#include <vector>

inline std::vector<float> sine(double freq, double rate, size_t frames, double amplitude) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * i / rate));
  return v;
}

// Fits a*sin + b*cos + c at the given frequency to x[from, to) and returns
// the residual relative to the fitted tone, in dB: THD+N of a pure tone.
inline double thd_n_db(const std::vector<float>& x, double freq, double rate, size_t from, size_t to) {
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
  const double n = static_cast<double>(to - from);
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * freq * i / rate, s = std::sin(w), c = std::cos(w);
    ss += s * s; cc += c * c; sc += s * c; s1 += s; c1 += c;
    xs += x[i] * s; xc += x[i] * c; x1 += x[i];
  }
  // Normal equations of the 3x3 least-squares fit, solved by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {xs, xc, x1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det(t) / d;
  }
  double err = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * freq * i / rate;
    const double e = x[i] - (coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2]);
    err += e * e;
  }
  const double tone = (coef[0] * coef[0] + coef[1] * coef[1]) / 2 * n;
  return 10 * std::log10(err / tone);
}
