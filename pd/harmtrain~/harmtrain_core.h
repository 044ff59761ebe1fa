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
    // One period: the position in single precision, the sine in double.
    for (int k = 0; k < kTableSize; k++) {
      const float x = static_cast<float>(k) * (1.0f / static_cast<float>(kTableSize));
      table_[k] = static_cast<float>(std::sin(static_cast<double>(x) * 6.2831853072));
    }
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
      for (; h + 3 <= harmonics_; h += 4) {
        if (steady)
          add_four_harmonics<true>(h, inc, wa, sum, m);
        else
          add_four_harmonics<false>(h, inc, wa, sum, m);
      }
      for (; h <= harmonics_; h++) add_harmonic(h, inc, wa, sum, m);
      for (int i = 0; i < m; i++) out[start + i] = sum[i] * scale;
    }
  }

 private:
  // Four harmonics side by side, one per lane: their phases step, wrap and
  // turn into table indices together.
  typedef float v4f __attribute__((vector_size(16)));
  typedef int v4i __attribute__((vector_size(16)));

  // Brings a phase that left [0, kTableSize) back, with exactly the result of
  // "while (p < 0) p += size; while (p >= size) p -= size;" wherever those
  // loops end. Past them (infinite, NaN or so large that a subtraction no
  // longer changes it) the remainder or 0 is used, so the loop always ends and
  // the phase can never stay poisoned.
  static float wrap_phase(float p) {
    const float size = static_cast<float>(kTableSize);
    if (p >= size && p < 2 * size) return p - size;
    if (p < 0 && p >= -size) {
      p += size;  // may round up to size for a tiny negative phase
      return p >= size ? p - size : p;
    }
    if (!std::isfinite(p)) return 0;
    p = std::fmod(p, size);  // exact, as each subtraction of the loop was
    if (p < 0) p += size;
    if (p >= size) p -= size;
    return p;
  }

  // Samples are worked through in chunks of this many, harmonic by harmonic.
  static constexpr int kChunk = 64;

  // Table index of the weight sin(pi * h * w), wa = w * 8192 with w in 0 ... 1:
  // at most 256 * 8192, so the truncation is defined and the mask is the
  // modulo of a non-negative index.
  static int weight_index(float hf, float wa) { return static_cast<int>(hf * wa) & (kTableSize - 1); }

  // Adds harmonics h0 ... h0 + 3 to the sums of one chunk. Harmonic by
  // harmonic rather than sample by sample, each sum still receives its terms
  // in harmonic order, as the definition adds them; but the sums no longer
  // form one long chain of dependent additions. With kSteadyWidth the width
  // is the same over the chunk, so each weight is looked up once.
  template <bool kSteadyWidth>
  void add_four_harmonics(int h0, const float* inc, const float* wa, float* sum, int m) {
    const float* table = table_;
    const v4f size = {kTableSize, kTableSize, kTableSize, kTableSize};
    const v4f zero = {0, 0, 0, 0};
    v4f hf, p;
    float weight[4];
    for (int g = 0; g < 4; g++) {
      hf[g] = static_cast<float>(h0 + g);
      p[g] = phases_[h0 + g - 1];
      weight[g] = table[weight_index(hf[g], wa[0])];
    }
    for (int i = 0; i < m; i++) {
      v4f q = p + hf * inc[i];
      const v4i outside = (q < zero) | (q >= size) | (q != q);
      if (outside[0] | outside[1] | outside[2] | outside[3]) {
        for (int g = 0; g < 4; g++)
          if (outside[g]) q[g] = wrap_phase(q[g]);
      }
      p = q;
      const v4i k = __builtin_convertvector(q, v4i);
      float s = sum[i];
      for (int g = 0; g < 4; g++) {
        const float wt = kSteadyWidth ? weight[g] : table[weight_index(hf[g], wa[i])];
        s += wt * table[k[g]];
      }
      sum[i] = s;
    }
    for (int g = 0; g < 4; g++) phases_[h0 + g - 1] = p[g];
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

  int harmonics_ = kDefaultHarmonics;  // N
  float scale_ = 1.0f / kDefaultHarmonics;  // 1/N
  float* table_ = nullptr;   // one period of a sine
  float* phases_ = nullptr;  // kMaxHarmonics slots, in table points, [0, kTableSize)
  float inc_scale_ = 0;      // table points per sample per hertz
  float rate_ = 0;
};

}  // namespace sillage
