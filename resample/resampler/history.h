// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The recent input of a resampler: one contiguous run of samples per channel,
// so that the filter's window over each channel is a plain array. Frames are
// copied in ahead of the window in runs: a window loaded right after a
// single-frame store would stall on store-to-load forwarding.
#pragma once

#include <cstddef>

namespace vorel {

class History {
 public:
  History() = default;
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Allocates room for nchan channels and a window of `len` frames; false on
  // failure. A previous allocation is released. `lead` frames before the
  // window stay valid too (silence at first), and every run holds zeros
  // from the last frame copied in to `tail` frames past the run: readers of
  // whole groups of windows may reach before and past the frames they use.
  bool init(unsigned nchan, unsigned len, unsigned lead = 0, unsigned tail = 0);
  void release();
  // Window full of zeros, nothing consumed yet.
  void clear();

  // Appends up to n frames (interleaved `data`, or silence when data is
  // null) after those already ahead of the window; returns how many it took,
  // never 0 when n > 0 and ahead() is below the run length.
  unsigned push(const float* data, unsigned n);
  // The same for frames written straight into the runs: room for up to n
  // frames (as many as push() would take), at write_at(c) in channel c's
  // run, made part of the history by commit(). Whole vectors may be written
  // past the frames committed (up to 32 floats past the run's last frame).
  unsigned reserve(unsigned n);
  float* write_at(unsigned c) { return buf_ + c * stride_ + pos_; }
  void commit(unsigned n);

  // Frames copied in but not yet inside the window.
  unsigned ahead() const { return pos_ - end_; }
  // Moves the window on by n frames (n <= ahead()).
  void advance(unsigned n) { end_ += n; }

  // Channel c's run is base() + c * stride(); the window covers its `len`
  // frames from index start(), oldest first. Frames up to start() + len +
  // ahead() are valid.
  const float* base() const { return buf_; }
  size_t stride() const { return stride_; }
  unsigned start() const { return end_ - len_; }

 private:
  float* buf_ = nullptr;
  unsigned nchan_ = 0;
  unsigned len_ = 0;
  unsigned lead_ = 0;
  bool zero_ahead_ = false;  // keep zeros past the frames copied in (tail > 0)
  unsigned cap_ = 0;     // frames per channel
  size_t stride_ = 0;    // floats between channels
  unsigned pos_ = 0;     // next frame written
  unsigned end_ = 0;     // end of the window; len_ <= end_ <= pos_
  bool sse2_ = false;    // vector code for stereo input (not with the generic kernel)
};

// Aligned float storage for coefficient tables.
float* alloc_floats(size_t n);
void free_floats(float* p);

}  // namespace vorel
