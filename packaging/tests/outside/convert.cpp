// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A program outside the tree, built against the installed resampler library:
// one second of a 1 kHz tone through Resampler (44100 -> 48000), through
// VResampler (ratio 0.5) and through VResampler at the exact ratio
// 48000/44056, which Resampler refuses. Prints the frame counts and exits 0
// when they and the tone's level are right.
#include <resampler.h>
#include <vresampler.h>

#include <cmath>
#include <cstdio>
#include <vector>

template <class R>
unsigned convert(R& r, std::vector<float>& in, unsigned channels, std::vector<float>& out) {
  const unsigned frames = in.size() / channels;
  out.assign(size_t(frames) * 3 * channels, 0.0f);
  r.data_out = out.data();
  r.frames_out = frames * 3;
  // Silence, the input, silence: the output is then time-aligned and whole.
  r.data_in = nullptr;
  r.frames_in = r.inpsize() / 2 - 1;
  r.process();
  r.data_in = in.data();
  r.frames_in = frames;
  r.process();
  r.data_in = nullptr;
  r.frames_in = r.inpsize() / 2;
  r.process();
  return frames * 3 - r.frames_out;
}

float middle_peak(const std::vector<float>& out, unsigned frames, unsigned channels) {
  float peak = 0;
  for (size_t i = size_t(frames / 4) * channels; i < size_t(frames * 3 / 4) * channels; ++i)
    peak = std::fmax(peak, std::fabs(out[i]));
  return peak;
}

int main() {
  const unsigned channels = 2, frames = 44100;
  std::vector<float> in(size_t(frames) * channels), out;
  for (unsigned i = 0; i < frames; ++i)
    in[2 * i] = in[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44100.0);

  Resampler fixed;
  if (fixed.setup(44100, 48000, channels, 96) != 0) return 2;
  const unsigned n1 = convert(fixed, in, channels, out);
  const float p1 = middle_peak(out, n1, channels);

  VResampler variable;
  if (variable.setup(0.5, channels, 96) != 0) return 2;
  const unsigned n2 = convert(variable, in, channels, out);
  const float p2 = middle_peak(out, n2, channels);

  std::vector<float> in2(size_t(44056) * channels);
  for (unsigned i = 0; i < 44056; ++i)
    in2[2 * i] = in2[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44056.0);
  VResampler exact;
  if (fixed.setup(44056, 48000, channels, 96) == 0 || exact.setup(44056u, 48000u, channels, 96) != 0)
    return 2;
  const unsigned n3 = convert(exact, in2, channels, out);
  const float p3 = middle_peak(out, n3, channels);

  std::printf("Resampler %u frames, peak %.4f; VResampler %u frames, peak %.4f; "
              "44056 -> 48000: %u frames, peak %.4f\n", n1, p1, n2, p2, n3, p3);
  const bool ok = n1 == 48000 && n2 == 22050 && n3 == 48000 && std::fabs(p1 - 0.5f) < 0.01f &&
                  std::fabs(p2 - 0.5f) < 0.01f && std::fabs(p3 - 0.5f) < 0.01f;
  return ok ? 0 : 1;
}
