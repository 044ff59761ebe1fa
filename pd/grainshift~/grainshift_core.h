// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of grainshift~, shared by the Pd external and the
// LV2 plugin so that both give the same samples: a circular record four
// grains long read by three grains a third of a window apart, each weighted
// by a raised-cosine window of N samples.
#pragma once

#include <cmath>
#include <cstdlib>

namespace sillage {

class GrainShift {
 public:
  static constexpr long long kDefaultGrain = 2048;
  // Read positions are floats: from 2^23 on a step of 0.5 (what every
  // increment at or below 0 stands for) no longer moves them, so the record
  // (4 N) stays below that.
  static constexpr long long kMaxGrain = 1 << 21;

  GrainShift() = default;
  GrainShift(const GrainShift&) = delete;
  GrainShift& operator=(const GrainShift&) = delete;
  ~GrainShift() {
    free(record_);
    free(window_);
  }

  // Takes the work memory for grains of N samples (1 .. kMaxGrain) and sets
  // the grains to their starting places; false when memory is short.
  bool init(long long N) {
    N_ = N;
    M_ = 4 * N;
    record_ = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(M_)));
    window_ = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(N)));
    if (!record_ || !window_) return false;
    const float fn = static_cast<float>(N);
    for (long long k = 0; k < N; k++) {
      const float t = static_cast<float>(k) / fn;
      window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(6.2831853072 * static_cast<double>(t)));
    }
    reset();
    return true;
  }

  // An empty record and the grains at their starting places.
  void reset() {
    for (long long k = 0; k < M_; k++) record_[k] = 0;
    const long long N = N_;
    const double third = static_cast<double>(N) / 3.0;
    const double two_thirds = 2.0 * static_cast<double>(N) / 3.0;
    grains_[0] = {0, 0.0f};
    grains_[1] = {static_cast<long long>(third), static_cast<float>(third)};
    grains_[2] = {static_cast<long long>(two_thirds), static_cast<float>(two_thirds)};
    W_ = 0;
    last_increment_ = 0.5f;
  }

  // n samples: `in` the signal, `incr` the read increment per sample; `out`
  // may share memory with either input.
  template <class Input, class Increment>
  void process(const Input& in, const Increment& incr, float* out, int n) {
    float* record = record_;
    const float* window = window_;
    const long long N = N_;
    const long long M = M_;
    const float fm = static_cast<float>(M);
    long long W = W_;
    Grain* grains = grains_;
    float r = last_increment_;

    for (int i = 0; i < n; i++) {
      const float input = in[i];  // read first: the output may share the input's memory
      r = incr[i];
      // Zero and below act as 0.5; so does anything that is not a finite
      // number, which would leave the grains' positions for good.
      if (!(r > 0) || std::isinf(r)) r = 0.5f;
      const long long s = (W < M) ? W : 0;
      record[s] = input;
      float sum = 0;
      for (int j = 0; j < 3; j++) {
        Grain& gr = grains[j];
        const float p = gr.pos;
        const float f = std::floor(p);
        long long i0 = static_cast<long long>(f);
        while (i0 >= M) i0 -= M;
        long long i1 = static_cast<long long>(f) + 1;
        while (i1 >= M) i1 -= M;
        const float g = record[i0] + (record[i1] - record[i0]) * (p - f);
        const float base = (gr.index + 1 < N) ? p : static_cast<float>(s);
        gr.pos = wrap_position(base + r, fm);
        const float weighted = g * window[gr.index];
        sum = (j == 0) ? weighted : sum + weighted;
      }
      out[i] = sum;
      W = (W < M) ? W + 1 : 1;
      for (int j = 0; j < 3; j++) grains[j].index = (grains[j].index + 1 < N) ? grains[j].index + 1 : 0;
    }
    W_ = W;
    last_increment_ = r;
  }

 private:
  struct Grain {
    long long index;  // window index, 0 .. N-1
    float pos;        // read position in the record, 0 <= pos < M
  };

  // p minus M until it is below M. The loop is the arithmetic the positions
  // are defined by; a position many records past the end (a huge increment)
  // is brought back in one exact step instead, so no value can keep the
  // loop going.
  static float wrap_position(float p, float fm) {
    if (p < 64 * fm) {
      while (p >= fm) p -= fm;
      return p;
    }
    return std::fmod(p, fm);
  }

  long long N_ = 0;
  long long M_ = 0;          // 4 N
  float* record_ = nullptr;
  long long W_ = 0;          // write counter, 0 .. M; M addresses slot 0
  float* window_ = nullptr;
  Grain grains_[3] = {};
  float last_increment_ = 0.5f;
};

}  // namespace sillage
