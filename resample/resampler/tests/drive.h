// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Runs a resampler over a whole signal through the programs' own loop:
// S/2 - 1 frames of silence as lead-in, the input, S/2 frames of silence as
// flush.
#pragma once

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

}  // namespace rstest
