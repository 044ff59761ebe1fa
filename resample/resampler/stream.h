// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one conversion loop of a whole stream, run by fsconv, centshift and
// the resampler's tests alike: silence, the input, silence, and every
// output frame that follows from them.
#pragma once

namespace vorel {

// Runs `rs` (Resampler or VResampler, set up) over `lead_in` frames of
// silence, the input blocks `read` hands over, then `flush` frames of
// silence. read(float** data) points *data at the next block and returns its
// frame count, 0 at the end of the input. Output frames are gathered in `out`
// (room for out_frames) and handed to write(const float* data, unsigned
// frames) each time it fills, and once more, with what is left, at the end.
template <class R, class Read, class Write>
void run_stream(R& rs, unsigned lead_in, unsigned flush, float* out, unsigned out_frames, Read read,
                Write write) {
  rs.frames_in = lead_in;
  rs.data_in = nullptr;
  rs.frames_out = out_frames;
  rs.data_out = out;
  bool at_end = false;
  for (;;) {
    rs.process();
    if (rs.frames_out == 0) {
      // Stopped because the block is full, not for want of input: outputs
      // may still follow from input already taken, even with none left.
      write(out, out_frames);
      rs.frames_out = out_frames;
      rs.data_out = out;
      continue;
    }
    // Stopped for want of input.
    if (at_end) break;
    float* data = nullptr;
    const unsigned n = read(&data);
    if (n > 0) {
      rs.frames_in = n;
      rs.data_in = data;
    } else {
      rs.frames_in = flush;
      rs.data_in = nullptr;
      at_end = true;
    }
  }
  write(out, out_frames - rs.frames_out);
}

}  // namespace vorel
