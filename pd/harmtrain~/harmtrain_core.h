// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of harmtrain~, shared by the Pd external and the
// LV2 plugin so that both give the same samples: the first N harmonics of a
// fundamental, harmonic h weighted by sin(pi * h * w) for the pulse width
// w, summed and scaled by 1/N. Every sine, weights included, comes from one
// 16384-point table read without interpolation.
#pragma once

#include <cmath>
#include <cstdlib>

#include "sillage_dsp.h"

namespace sillage {

class HarmTrain {
 public:
  static constexpr int kTableSize = 16384;
  static constexpr int kMaxHarmonics = 256;
  static constexpr int kDefaultHarmonics = 8;

  HarmTrain() = default;
  HarmTrain(const HarmTrain&) = delete;
  HarmTrain& operator=(const HarmTrain&) = delete;
  ~HarmTrain() {
    free(phases_);
    free(table_);
  }

  // Takes and fills the sine table, every phase 0, at `rate` (non-zero) with
  // `harmonics` (1 .. kMaxHarmonics); false when memory is short.
  bool init(float rate, int harmonics) {
    phases_ = static_cast<float*>(calloc(kMaxHarmonics, sizeof(float)));
    table_ = static_cast<float*>(malloc(kTableSize * sizeof(float)));
    if (!phases_ || !table_) return false;
    fill_sine_table(table_, kTableSize);
    rate_ = rate;
    inc_scale_ = kTableSize / rate;
    set_harmonics(harmonics);
    return true;
  }

  float rate() const { return rate_; }
  // A new (non-zero) rate: every harmonic starts again at phase 0.
  void set_rate(float rate) {
    rate_ = rate;
    inc_scale_ = kTableSize / rate;
    reset();
  }
  void reset() {
    for (int h = 0; h < kMaxHarmonics; h++) phases_[h] = 0;
  }

  int harmonics() const { return harmonics_; }
  // N (1 .. kMaxHarmonics); phases of dropped harmonics are kept.
  void set_harmonics(int n) {
    harmonics_ = n;
    scale_ = 1.0f / static_cast<float>(n);
  }

  // n samples at frequency `freq` (Hz) and pulse width `width`; `out` may
  // share memory with either input.
  template <class Frequency, class Width>
  void process(const Frequency& freq, const Width& width, float* out, int n) {
    const float inc_scale = inc_scale_;
    const float scale = scale_;

    for (int start = 0; start < n; start += kChunk) {
      const int m = n - start < kChunk ? n - start : kChunk;
      // Inputs are read before any output is written: the output vector may
      // be the memory of either input.
      float inc[kChunk], wa[kChunk], sum[kChunk];
      for (int i = 0; i < m; i++) {
        float wd = width[start + i];
        if (!(wd >= 0)) wd = 0;  // NaN as well, so the weight index stays in the table
        if (wd > 1) wd = 1;
        inc[i] = freq[start + i] * inc_scale;
        wa[i] = wd * 8192.0f;
        sum[i] = 0;
      }
      bool steady = true;
      for (int i = 1; i < m; i++) steady = steady && wa[i] == wa[0];
      int h = 1;
      for (; h + 7 <= harmonics_; h += 8) add_harmonics<2>(h, steady, inc, wa, sum, m);
      for (; h + 3 <= harmonics_; h += 4) add_harmonics<1>(h, steady, inc, wa, sum, m);
      for (; h <= harmonics_; h++) add_harmonic(h, inc, wa, sum, m);
      for (int i = 0; i < m; i++) out[start + i] = sum[i] * scale;
    }
  }

 private:
  // Four harmonics side by side, one per lane: their phases step, wrap and
  // turn into table indices together.
  typedef float v4f __attribute__((vector_size(16)));
  typedef int v4i __attribute__((vector_size(16)));

  // Samples are worked through in chunks of this many, harmonic by harmonic.
  static constexpr int kChunk = 64;

  // A phase that left [0, kTableSize) brought back as the wrap loops would.
  static float wrap_phase(float p) { return wrap_table_position(p, kTableSize); }

  // Table index of the weight sin(pi * h * w), wa = w * 8192 with w in 0 ... 1:
  // at most 256 * 8192, so the truncation is defined and the mask is the
  // modulo of a non-negative index.
  static int weight_index(float hf, float wa) { return static_cast<int>(hf * wa) & (kTableSize - 1); }

  // wrap_phase for four lanes without a call or a branch per lane: harmonics
  // above the sample rate leave the table on every sample. The floor goes
  // through the integers, exact while |p| / size < 2^31. From 2^45 on, p is a
  // multiple of size, so the remainder is 0, as it is for NaN and infinities.
  static v4f wrap_four(v4f p) {
    const float size = static_cast<float>(kTableSize);
    const v4f sizes = {size, size, size, size};
    const v4f zero = {0, 0, 0, 0};
    const v4f t = p * (1.0f / size);
    v4f k = __builtin_convertvector(__builtin_convertvector(t, v4i), v4f);
    k = k > t ? k - 1.0f : k;
    v4f r = p - k * sizes;
    r = r >= sizes ? r - sizes : r;
    const float limit = size * 2147483648.0f;
    const v4i ordinary = (p < limit) & (p > -limit);  // false for NaN
    return ordinary ? r : zero;
  }

  // Adds harmonics h0 ... h0 + 4 * kGroups - 1 to the sums of one chunk.
  // Harmonic by harmonic rather than sample by sample, each sum still
  // receives its terms in harmonic order, as the definition adds them; but the
  // sums no longer form one long chain of dependent additions. Two groups of
  // four make two independent chains of phase steps, so that one group's wrap
  // overlaps the other's. With kSteadyWidth the width is the same over the
  // chunk, so each weight is looked up once.
  template <int kGroups, bool kSteadyWidth>
  void add_harmonics(int h0, const float* inc, const float* wa, float* sum, int m) {
    const float* table = table_;
    const v4f size = {kTableSize, kTableSize, kTableSize, kTableSize};
    const v4f zero = {0, 0, 0, 0};
    v4f hf[kGroups], p[kGroups];
    float weight[kGroups][4];
    for (int j = 0; j < kGroups; j++) {
      for (int g = 0; g < 4; g++) {
        const int h = h0 + 4 * j + g;
        hf[j][g] = static_cast<float>(h);
        p[j][g] = phases_[h - 1];
        weight[j][g] = table[weight_index(hf[j][g], wa[0])];
      }
    }
    for (int i = 0; i < m; i++) {
      float s = sum[i];
      for (int j = 0; j < kGroups; j++) {
        v4f q = p[j] + hf[j] * inc[i];
        const v4i outside = (q < zero) | (q >= size) | (q != q);
        if (outside[0] | outside[1] | outside[2] | outside[3]) q = wrap_four(q);
        p[j] = q;
        const v4i k = __builtin_convertvector(q, v4i);
        for (int g = 0; g < 4; g++) {
          const float wt = kSteadyWidth ? weight[j][g] : table[weight_index(hf[j][g], wa[i])];
          s += wt * table[k[g]];
        }
      }
      sum[i] = s;
    }
    for (int j = 0; j < kGroups; j++)
      for (int g = 0; g < 4; g++) phases_[h0 + 4 * j + g - 1] = p[j][g];
  }

  template <int kGroups>
  void add_harmonics(int h0, bool steady, const float* inc, const float* wa, float* sum, int m) {
    if (steady)
      add_harmonics<kGroups, true>(h0, inc, wa, sum, m);
    else
      add_harmonics<kGroups, false>(h0, inc, wa, sum, m);
  }

  // The same for one harmonic, for the last N modulo 4.
  void add_harmonic(int h, const float* inc, const float* wa, float* sum, int m) {
    const float* table = table_;
    const float size = static_cast<float>(kTableSize);
    const float hf = static_cast<float>(h);
    float p = phases_[h - 1];
    for (int i = 0; i < m; i++) {
      p = p + hf * inc[i];
      if (!(p >= 0 && p < size)) p = wrap_phase(p);
      sum[i] += table[weight_index(hf, wa[i])] * table[static_cast<int>(p)];
    }
    phases_[h - 1] = p;
  }

  int harmonics_ = kDefaultHarmonics;       // N
  float scale_ = 1.0f / kDefaultHarmonics;  // 1/N
  float* table_ = nullptr;   // one period of a sine
  float* phases_ = nullptr;  // kMaxHarmonics slots, in table points, [0, kTableSize)
  float inc_scale_ = 0;      // table points per sample per hertz
  float rate_ = 0;
};

}  // namespace sillage
