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

  // Makes in the spare table the function of `count` weights, weight k for
  // the polynomial T_k, and scales it to -1 ... 1. False when the function
  // is flat; the function in use is not touched either way.
  bool build(const float* weights, int count) {
    const int L = kTableSize;
    float* b = build_;
    for (int j = 0; j < L; j++) b[j] = 0;
    for (int k = 0; k < count; k++) {
      const float w = weights[k];
      if (!(w > 0)) continue;  // 0, negative (and NaN) weights are skipped
      const double order = static_cast<double>(static_cast<float>(k));
      for (int j = 0; j < L; j++) {
        const float q = static_cast<float>(j) / static_cast<float>(L);
        const float xj = static_cast<float>(static_cast<double>(q) * 2.0 - 1.0);
        const double t = std::cos(order * std::acos(static_cast<double>(xj)));
        b[j] = static_cast<float>(static_cast<double>(w) * t + static_cast<double>(b[j]));
      }
    }
    float max = -1, min = 1;
    for (int j = 0; j < L; j++) {
      if (b[j] > max) max = b[j];
      if (b[j] < min) min = b[j];
    }
    const float range = max - min;
    if (range == 0) return false;
    for (int j = 0; j < L; j++) {
      const float unit = (b[j] - min) / range;
      b[j] = static_cast<float>(static_cast<double>(unit) * 2.0 - 1.0);
    }
    return true;
  }

  // The function last built becomes the one in use (the tables trade places).
  void take_built() {
    float* t = transfer_;
    transfer_ = build_;
    build_ = t;
  }

  // build() and, when it succeeds, take_built().
  bool update(const float* weights, int count) {
    if (!build(weights, count)) return false;
    take_built();
    return true;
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
