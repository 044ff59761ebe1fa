// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "analysis.h"

#include <cmath>

namespace rstest {

namespace {

// Solves the n x n system a x = b in place (Gaussian elimination with
// partial pivoting); n is at most 4 here.
void solve(double a[4][4], double b[4], int n) {
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int r = i + 1; r < n; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
    for (int k = 0; k < n; ++k) std::swap(a[i][k], a[p][k]);
    std::swap(b[i], b[p]);
    for (int r = i + 1; r < n; ++r) {
      const double f = a[r][i] / a[i][i];
      for (int k = i; k < n; ++k) a[r][k] -= f * a[i][k];
      b[r] -= f * b[i];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) b[i] -= a[i][k] * b[k];
    b[i] /= a[i][i];
  }
}

}  // namespace

SineFit fit_sine(const std::vector<float>& x, size_t begin, size_t end, double freq,
                 bool refine_freq) {
  const size_t n = end - begin;
  const double mid = 0.5 * double(n);
  double ca = 0, sa = 0, dc = 0;
  for (int iter = 0; iter < (refine_freq ? 8 : 1); ++iter) {
    // Columns: cos, sin, 1 and, when refining, the derivative with respect
    // to the frequency at the current estimate (time centred for conditioning).
    const int m = refine_freq && iter > 0 ? 4 : 3;
    double a[4][4] = {}, b[4] = {};
    for (size_t i = 0; i < n; ++i) {
      const double t = double(i) - mid;
      const double ph = 2.0 * M_PI * freq * t;
      const double c = std::cos(ph), s = std::sin(ph);
      const double col[4] = {c, s, 1.0, 2.0 * M_PI * t * (-ca * s + sa * c)};
      const double y = x[begin + i];
      for (int r = 0; r < m; ++r) {
        b[r] += col[r] * y;
        for (int k = 0; k < m; ++k) a[r][k] += col[r] * col[k];
      }
    }
    solve(a, b, m);
    ca = b[0];
    sa = b[1];
    dc = b[2];
    if (m == 4) freq += b[3];
  }
  double e2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * (double(i) - mid);
    const double r = x[begin + i] - (ca * std::cos(ph) + sa * std::sin(ph) + dc);
    e2 += r * r;
  }
  return {freq, std::hypot(ca, sa), std::sqrt(e2 / double(n))};
}

std::vector<float> channel(const std::vector<float>& frames, unsigned nchan, unsigned c) {
  std::vector<float> out(frames.size() / nchan);
  for (size_t i = 0; i < out.size(); ++i) out[i] = frames[i * nchan + c];
  return out;
}

std::vector<float> sine(size_t frames, unsigned nchan, double freq, double amp) {
  std::vector<float> out(frames * nchan);
  for (size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < nchan; ++c)
      out[i * nchan + c] = float(amp * std::sin(2.0 * M_PI * freq * double(i) + c));
  return out;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace rstest
