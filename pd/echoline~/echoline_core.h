// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The signal processing of echoline~, shared by the Pd external and the LV2
// plugin so that both give the same samples: a circular delay line whose
// delay (ms) and feedback gain come per sample, read with optional linear
// interpolation and an optional one-pole low-pass on the delayed signal.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sillage {

class EchoLine {
 public:
  // The settings the messages (or the plugin's controls) set; read at the
  // start of each block.
  float coef = 0.5f;
  short protect = 0;
  short filter = 0;
  short interpolate = 1;
  short inf_hold = 0;

  EchoLine() = default;
  EchoLine(const EchoLine&) = delete;
  EchoLine& operator=(const EchoLine&) = delete;
  ~EchoLine() { free(line_); }

  // L = trunc(max * 0.001 * rate) in double precision, never below one slot
  // (a maximum under one sample period would leave nothing to read). The
  // top is far beyond any memory a line could get, and keeps the count an
  // int.
  static int line_length(float max_ms, float rate) {
    double l = static_cast<double>(max_ms) * 0.001 * static_cast<double>(rate);
    if (!(l >= 1)) return 1;
    if (l > 2147483647.0 - 2) return 2147483647 - 2;
    return static_cast<int>(l);
  }

  // A fresh zeroed line for `max_ms` at `rate`, written from its start. The
  // settings and the filter memory stay. False when the memory cannot be
  // had; the old line (if any) then stays as it was.
  bool set_line(float max_ms, float rate) {
    const int length = line_length(max_ms, rate);
    // Fresh zeroed memory rather than realloc plus clear: a long line is
    // not touched page by page until it is used.
    float* line = static_cast<float*>(calloc(static_cast<size_t>(length) + 2, sizeof(float)));
    if (!line) return false;
    free(line_);
    line_ = line;
    length_ = length;
    max_ms_ = max_ms;
    rate_ = rate;
    write_ = 0;
    return true;
  }

  float rate() const { return rate_; }
  float max_ms() const { return max_ms_; }
  int length() const { return length_; }
  // The line memory: L slots of the circular range and the two spare floats.
  const float* line() const { return line_; }
  void clear() { memset(line_, 0, sizeof(float) * (static_cast<size_t>(length_) + 2)); }
  // Silence in the line, the write position at its start, the filter at rest.
  void reset() {
    clear();
    write_ = 0;
    memory_ = 0;
  }

  // What the last sample used, and the seeds before the first block.
  float last_feedback = 0;
  float last_delay = 0;  // samples

  // n samples: `in` the signal, `delay` in ms, `feedback` the gain; `out`
  // may share memory with any input.
  template <class Input, class Delay, class Feedback>
  void process(const Input& in, const Delay& delay, const Feedback& feedback, float* out, int n) {
    float* line = line_;
    const int L = length_;
    int wp = write_;

    if (inf_hold) {
      for (int i = 0; i < n; i++) {
        out[i] = line[wp];
        if (++wp >= L) wp = 0;
      }
      write_ = wp;
      return;
    }

    // The product in double, rounded once: 44.099998 at 44100 Hz.
    const float k = static_cast<float>(static_cast<double>(rate_) * 0.001);
    const float dmax = static_cast<float>(L - 1);
    const bool protect_on = protect != 0;
    const bool interpolate_on = interpolate != 0;
    const bool filter_on = filter != 0;
    const float c = coef;
    const double coef1 = static_cast<double>(c) + 1.0;
    float memory = memory_;
    float g = last_feedback;
    float d = last_delay;

    for (int i = 0; i < n; i++) {
      const float xin = in[i];  // read first: the output may share the input's memory
      d = k * delay[i];
      if (!(d > 0)) d = 0;  // NaN too: it reads inside the line
      if (d >= static_cast<float>(L)) d = dmax;
      g = feedback[i];
      if (protect_on) {
        if (g > 0.99f) g = 0.99f;
        if (g < -0.99f) g = -0.99f;
      }
      const float fl = std::floor(d);
      int G = static_cast<int>(fl);
      if (G > L - 1) G = L - 1;  // L - 1 rounded up as a float on huge lines
      int R = wp - G;
      if (R < 0) R += L;
      float v = line[R];
      if (interpolate_on) {
        const int R1 = (R == 0) ? L - 1 : R - 1;
        v = line[R] + (line[R1] - line[R]) * (d - fl);
      }
      if (filter_on) {
        v = static_cast<float>((memory * c + v) / coef1);
        // A non-number here would feed itself for good.
        memory = std::isfinite(v) ? v : 0;
      }
      // Only finite values enter the line: NaN times any gain, 0 included,
      // is NaN again, so one bad sample would circulate for ever.
      const float s = v * g + xin;
      line[wp] = std::isfinite(s) ? s : 0;
      out[i] = v;
      if (++wp >= L) wp = 0;
    }
    write_ = wp;
    last_feedback = g;
    last_delay = d;
    memory_ = memory;
  }

 private:
  float rate_ = 0;
  float max_ms_ = 0;
  int length_ = 0;         // L, slots in the circular range, at least 1
  float* line_ = nullptr;  // L + 2 floats; the last two only show in copies
  int write_ = 0;          // write position, 0 .. L-1
  float memory_ = 0;       // filter memory
};

}  // namespace sillage
