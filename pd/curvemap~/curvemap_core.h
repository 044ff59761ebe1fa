// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of curvemap~, shared by the Pd external and the LV2
// plugin so that both give the same samples: a transfer function made of
// weighted Chebyshev polynomials, sampled into a 65536-point table scaled
// to span -1 ... 1, read without interpolation.
//
// Making a function (build) and taking it into use (take_built) are apart,
// so that a plugin can build on another thread while the audio thread goes
// on reading the function in use.
#pragma once

#include <cmath>
#include <cstdlib>

namespace sillage {

class CurveMap {
 public:
  static constexpr int kTableSize = 65536;
  static constexpr int kMaxWeights = 256;

  CurveMap() = default;
  CurveMap(const CurveMap&) = delete;
  CurveMap& operator=(const CurveMap&) = delete;
  ~CurveMap() {
    free(transfer_);
    free(build_);
  }

  // Takes both tables, all zero (the function of an instance whose first
  // build failed); false when memory is short.
  bool init() {
    transfer_ = static_cast<float*>(calloc(kTableSize, sizeof(float)));
    build_ = static_cast<float*>(calloc(kTableSize, sizeof(float)));
    return transfer_ && build_;
  }

  enum class Build { kMade, kFlat, kTooLarge };

  // Makes in the spare table the function of `count` weights, weight k for
  // the polynomial T_k, and scales it to -1 ... 1. Unless that is kMade
  // (a flat function, or one beyond the float range) the spare table holds
  // nothing of use; the function in use is not touched either way.
  Build build(const float* weights, int count) {
    const int L = kTableSize;
    float* b = build_;
    // Point by point, each acos once for every order; each point still sums
    // its orders lowest first, so the table is the same as order by order.
    for (int j = 0; j < L; j++) {
      const float q = static_cast<float>(j) / static_cast<float>(L);
      const float xj = static_cast<float>(static_cast<double>(q) * 2.0 - 1.0);
      const double angle = std::acos(static_cast<double>(xj));
      float sum = 0;
      for (int k = 0; k < count; k++) {
        const float w = weights[k];
        if (!(w > 0)) continue;  // 0, negative (and NaN) weights are skipped
        const double t = std::cos(static_cast<double>(static_cast<float>(k)) * angle);
        sum = static_cast<float>(static_cast<double>(w) * t + static_cast<double>(sum));
      }
      b[j] = sum;
    }
    float max = -1, min = 1;
    bool finite = true;
    for (int j = 0; j < L; j++) {
      if (b[j] > max) max = b[j];
      if (b[j] < min) min = b[j];
      finite = finite && std::isfinite(b[j]);
    }
    const float range = max - min;
    // Weights such as 1e39 (read as infinity) or 2e38 2e38 overflow the sum,
    // and a span beyond the float range overflows the scaling: either would
    // make a table of NaN that no later input could leave.
    if (!finite || !std::isfinite(range)) return Build::kTooLarge;
    if (range == 0) return Build::kFlat;
    for (int j = 0; j < L; j++) {
      const float unit = (b[j] - min) / range;
      b[j] = static_cast<float>(static_cast<double>(unit) * 2.0 - 1.0);
    }
    return Build::kMade;
  }

  // The function last built becomes the one in use (the tables trade places).
  void take_built() {
    float* t = transfer_;
    transfer_ = build_;
    build_ = t;
  }

  // build() and, when it made a function, take_built().
  Build update(const float* weights, int count) {
    const Build made = build(weights, count);
    if (made == Build::kMade) take_built();
    return made;
  }

  // n samples through the function in use; `out` may be `in`.
  template <class Input>
  void process(const Input& in, float* out, int n) const {
    const float* table = transfer_;
    const double last = static_cast<double>(static_cast<float>(kTableSize - 1));
    for (int i = 0; i < n; i++) {
      const float v = in[i];
      double p;
      if (v > 1)
        p = 1.0;
      else if (v >= -1)
        p = (static_cast<double>(v) + 1.0) * 0.5;
      else
        p = 0.0;  // below -1, and NaN, which has no place of its own
      out[i] = table[static_cast<int>(p * last)];
    }
  }

 private:
  float* transfer_ = nullptr;  // read by process()
  float* build_ = nullptr;     // where a new function is made
};

}  // namespace sillage
