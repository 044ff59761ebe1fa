// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of offsetcut~, shared by the Pd external and the LV2
// plugin so that both give the same samples: three fixed second-order
// high-pass sections in series and a fixed gain.
#pragma once

#include <cfloat>
#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sillage {

class OffsetCut {
 public:
  static constexpr int kMaxSections = 20;
  static constexpr int kSections = 3;
  // The state is looked after once every this many samples of the stream,
  // wherever the host's blocks begin, so that the output does not depend on
  // how the stream is cut into blocks.
  static constexpr int kSettlePeriod = 64;

  OffsetCut() {
    // Coefficients as single-precision bit patterns, so that no decimal
    // rounding can shift them: b1, b2, a1, a2 of each section, then the gain.
    static const uint32_t kCoefficientBits[kSections][4] = {
        {0xBFFFFFFC, 0x3F800000, 0xBFFFF781, 0x3F7FEF20},
        {0xBFFFFFFD, 0x3F800000, 0xBFFFD9D6, 0x3F7FB3D8},
        {0xC0000000, 0x3F800000, 0xBFFF7A5E, 0x3F7EF51F},
    };
    for (int j = 0; j < kSections; j++) {
      b1_[j] = from_bits(kCoefficientBits[j][0]);
      b2_[j] = from_bits(kCoefficientBits[j][1]);
      a1_[j] = from_bits(kCoefficientBits[j][2]);
      a2_[j] = from_bits(kCoefficientBits[j][3]);
    }
    gain_ = from_bits(0x3F7F4BFE);
  }

  // Every section back at rest.
  void reset() {
    for (float* s : {x1_, x2_, y1_, y2_})
      for (int j = 0; j < kMaxSections; j++) s[j] = 0;
    since_settle_ = 0;
  }

  // n samples of `in` filtered into `out`; `out` may be `in`.
  template <class Input>
  void process(const Input& in, float* out, int n) {
    int done = 0;
    while (done < n) {
      const int m = (n - done < kSettlePeriod - since_settle_) ? n - done : kSettlePeriod - since_settle_;
      filter(in, done, out, m);
      done += m;
      since_settle_ += m;
      if (since_settle_ == kSettlePeriod) {
        settle_state();
        since_settle_ = 0;
      }
    }
  }

 private:
  static float from_bits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
  }

  template <class Input>
  void filter(const Input& in, int from, float* out, int m) {
    // The section count is fixed; working on local copies lets the compiler
    // keep the whole filter in registers (the output could alias the state).
    float x1[kSections], x2[kSections], y1[kSections], y2[kSections];
    float b1[kSections], b2[kSections], a1[kSections], a2[kSections];
    for (int j = 0; j < kSections; j++) {
      x1[j] = x1_[j], x2[j] = x2_[j], y1[j] = y1_[j], y2[j] = y2_[j];
      b1[j] = b1_[j], b2[j] = b2_[j], a1[j] = a1_[j], a2[j] = a2_[j];
    }
    const float gain = gain_;
    for (int i = from; i < from + m; i++) {
      float v = in[i];
      for (int j = 0; j < kSections; j++) {
        const float y = ((b1[j] * x1[j] + v) + b2[j] * x2[j]) - a1[j] * y1[j] - a2[j] * y2[j];
        x2[j] = x1[j];
        x1[j] = v;
        y2[j] = y1[j];
        y1[j] = y;
        v = y;
      }
      out[i] = v * gain;
    }
    for (int j = 0; j < kSections; j++) x1_[j] = x1[j], x2_[j] = x2[j], y1_[j] = y1[j], y2_[j] = y2[j];
  }

  // The state decays into subnormal numbers once the input falls silent,
  // and each operation on one can cost a hundred cycles where the host does
  // not flush them; a subnormal state is below anything audible, so it
  // becomes 0. A state that is no longer finite (an infinite or NaN input,
  // or an overflow) would poison every later output: the filter starts
  // again from rest.
  void settle_state() {
    bool finite = true;
    float* states[4] = {x1_, x2_, y1_, y2_};
    for (float* s : states) {
      for (int j = 0; j < sections_; j++) {
        const float v = s[j];
        if (!std::isfinite(v))
          finite = false;
        else if (v != 0 && std::fabs(v) < FLT_MIN)
          s[j] = 0;
      }
    }
    if (!finite) {
      for (float* s : states)
        for (int j = 0; j < sections_; j++) s[j] = 0;
    }
  }

  float x1_[kMaxSections] = {}, x2_[kMaxSections] = {};  // previous inputs of each section
  float y1_[kMaxSections] = {}, y2_[kMaxSections] = {};  // previous outputs of each section
  float b1_[kMaxSections] = {}, b2_[kMaxSections] = {};  // feed-forward; the current input's is 1
  float a1_[kMaxSections] = {}, a2_[kMaxSections] = {};  // feedback
  int sections_ = kSections;
  float gain_;
  int since_settle_ = 0;
};

}  // namespace sillage
