// Runs a resampler over a whole signal the way the programs do: S/2 - 1
// frames of silence as lead-in, the input, S/2 frames of silence as flush.
#pragma once

#include <vector>

namespace rstest {

// chunk_in / chunk_out: largest number of frames handed over per call
// (0: everything at once). Grows the output as needed.
template <class R>
std::vector<float> drive(R& r, unsigned nchan, const std::vector<float>& in,
                         unsigned chunk_in = 0, unsigned chunk_out = 0) {
  const unsigned S = static_cast<unsigned>(r.inpsize());
  const unsigned nin = static_cast<unsigned>(in.size() / nchan);
  std::vector<float> out;
  std::vector<float> block(size_t(chunk_out ? chunk_out : 4096) * nchan);
  struct Piece { const float* data; unsigned frames; };
  const Piece pieces[3] = {{nullptr, S / 2 - 1}, {in.data(), nin}, {nullptr, S / 2}};
  for (const Piece& p : pieces) {
    unsigned done = 0;
    while (done < p.frames) {
      unsigned n = p.frames - done;
      if (chunk_in && n > chunk_in) n = chunk_in;
      r.frames_in = n;
      r.data_in = p.data ? const_cast<float*>(p.data) + size_t(done) * nchan : nullptr;
      while (r.frames_in > 0 || r.frames_out == 0) {
        r.frames_out = static_cast<unsigned>(block.size() / nchan);
        r.data_out = block.data();
        r.process();
        const size_t got = block.size() / nchan - r.frames_out;
        out.insert(out.end(), block.begin(), block.begin() + got * nchan);
        if (r.frames_out > 0) break;  // it stopped for want of input
      }
      done += n - r.frames_in;
    }
  }
  return out;
}

}  // namespace rstest
