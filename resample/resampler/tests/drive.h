// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Runs a resampler over a whole signal through the programs' own loop:
// S/2 - 1 frames of silence as lead-in, the input, S/2 frames of silence as
// flush. Also runs one of its inner stages (push, ready, make) cut into
// pieces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream.h"

namespace rstest {

// chunk_in / chunk_out: largest number of frames handed over per call
// (0: everything at once, or 4096 output frames).
template <class R>
std::vector<float> drive(R& r, unsigned nchan, const std::vector<float>& in,
                         unsigned chunk_in = 0, unsigned chunk_out = 0) {
  const unsigned S = static_cast<unsigned>(r.inpsize());
  const unsigned nin = static_cast<unsigned>(in.size() / nchan);
  std::vector<float> out;
  std::vector<float> block(size_t(chunk_out ? chunk_out : 4096) * nchan);
  unsigned done = 0;
  vorel::run_stream(
      r, S / 2 - 1, S / 2, block.data(), static_cast<unsigned>(block.size() / nchan),
      [&](float** data) {
        unsigned n = nin - done;
        if (chunk_in && n > chunk_in) n = chunk_in;
        *data = const_cast<float*>(in.data()) + size_t(done) * nchan;
        done += n;
        return n;
      },
      [&](const float* data, unsigned frames) { out.insert(out.end(), data, data + size_t(frames) * nchan); });
  return out;
}

// Runs `stage` over `in` (nchan interleaved), pushing at most `ci` frames
// and making at most `co` of its steps at a time, each step `per` outputs
// per channel; make(n, y, stride) makes n steps, channel c's at y + c *
// stride (whole vectors may be written past them). Returns each channel's
// outputs.
template <class Stage, class Make>
std::vector<std::vector<float>> run_stage(Stage& stage, unsigned nchan, const std::vector<float>& in,
                                          unsigned ci, unsigned co, unsigned per, Make make) {
  const unsigned nin = unsigned(in.size() / nchan);
  std::vector<std::vector<float>> out(nchan);
  const size_t stride = per * size_t(co) + 64;
  std::vector<float> y(stride * nchan);
  unsigned taken = 0;
  for (;;) {
    const unsigned r = stage.ready() < co ? stage.ready() : co;
    if (r > 0) {
      make(r, y.data(), stride);
      for (unsigned c = 0; c < nchan; ++c)
        out[c].insert(out[c].end(), &y[c * stride], &y[c * stride] + size_t(per) * r);
      continue;
    }
    if (taken == nin) break;
    const unsigned n = nin - taken < ci ? nin - taken : ci;
    const unsigned got = stage.push(in.data() + size_t(taken) * nchan, n);
    EXPECT_GT(got, 0u);
    taken += got;
  }
  return out;
}

// Each channel of `got` holds exactly the bits of `want`; `what` names the
// case in a failure.
inline void expect_same_bits(const std::vector<std::vector<float>>& got,
                             const std::vector<std::vector<float>>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t c = 0; c < want.size(); ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << what << ", channel " << c;
    EXPECT_EQ(0, std::memcmp(got[c].data(), want[c].data(), want[c].size() * sizeof(float)))
        << what << ", channel " << c << " of " << want.size();
  }
}

}  // namespace rstest
