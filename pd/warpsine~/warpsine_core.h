// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of warpsine~, shared by the Pd external and the LV2
// plugin so that both give the same samples: a sine read from a 32768-point
// table at a phase bent by W(phase) = (1 - e^(s * phase)) / (1 - e^s).
#pragma once

#include <cmath>
#include <cstdlib>

namespace sillage {

class WarpSine {
 public:
  static constexpr int kTableSize = 32768;

  WarpSine() = default;
  WarpSine(const WarpSine&) = delete;
  WarpSine& operator=(const WarpSine&) = delete;
  ~WarpSine() { free(table_); }

  // Takes and fills the sine table, phase 0, at `rate` (non-zero); false
  // when memory is short.
  bool init(float rate) {
    table_ = static_cast<float*>(malloc(kTableSize * sizeof(float)));
    if (!table_) return false;
    // One period: the position in single precision, the sine in double.
    for (int k = 0; k < kTableSize; k++) {
      const float x = static_cast<float>(k) * (1.0f / static_cast<float>(kTableSize));
      table_[k] = static_cast<float>(std::sin(static_cast<double>(x) * 6.2831853072));
    }
    phase_ = 0;
    set_rate(rate);
    return true;
  }

  // Back to the start of a cycle.
  void reset() { phase_ = 0; }

  float rate() const { return rate_; }
  // A new (non-zero) rate; the phase stays where it was.
  void set_rate(float rate) {
    rate_ = rate;
    period_ = 1 / rate;
  }

  // n samples at frequency `freq` (Hz) and slope factor `slope`; `out` may
  // share memory with either input.
  template <class Frequency, class Slope>
  void process(const Frequency& freq, const Slope& slope, float* out, int n) {
    const float* table = table_;
    const float period = period_;
    const float size = static_cast<float>(kTableSize);
    float phase = phase_;
    // e^s changes only with the slope, which is mostly constant over a block.
    float last_s = 0.000001f;
    double h = std::exp(static_cast<double>(last_s));

    for (int i = 0; i < n; i++) {
      float s = slope[i];
      if (s == 0) s = 0.000001f;  // keeps the quotient finite
      float inc = period * freq[i];
      if (inc < 0) inc = -inc;  // a negative frequency runs forward
      phase += inc;
      if (!(phase <= 1)) {
        if (phase < 2)
          phase -= 1;
        else
          phase = wrap_phase(phase);
      }
      const double g = std::exp(static_cast<double>(s * phase));
      if (s != last_s) {
        last_s = s;
        h = std::exp(static_cast<double>(s));
      }
      float p = static_cast<float>((1.0 - g) / (1.0 - h) * 32768.0);
      if (!(p >= 0 && p < size)) p = wrap_position(p);
      out[i] = table[static_cast<int>(p)];
    }
    phase_ = phase;
  }

 private:
  // The phase after "while (phase > 1) phase -= 1", for a phase that did not
  // come back with one subtraction: the remainder, which is what the loop
  // leaves wherever it ends (an integer phase stops at 1), and 0 for a phase
  // that is infinite or NaN, so the loop cannot run forever nor the phase
  // stay poisoned.
  static float wrap_phase(float phase) {
    if (!std::isfinite(phase)) return 0;
    float r = std::fmod(phase, 1.0f);
    return r == 0 ? 1.0f : r;
  }

  // The table position after "while (p < 0) p += size; while (p >= size)
  // p -= size", with the same result wherever those loops end, and 0 where
  // they would not (an infinite or NaN position, from a slope beyond about
  // 709.78 or one that is not a number).
  static float wrap_position(float p) {
    const float size = static_cast<float>(kTableSize);
    if (!std::isfinite(p)) return 0;
    p = std::fmod(p, size);  // exact, as each step of the loops was
    if (p < 0) p += size;    // may round up to size for a tiny negative p
    if (p >= size) p -= size;
    return p;
  }

  float* table_ = nullptr;  // one period of a sine
  float phase_ = 0;         // 0 ... 1
  float period_ = 0;        // 1 / rate
  float rate_ = 0;
};

}  // namespace sillage
