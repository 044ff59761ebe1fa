// The recent input of a resampler: one contiguous run of samples per channel,
// so that the filter's window over each channel is a plain array. Frames are
// copied in ahead of the window in runs: a window loaded right after a
// single-frame store would stall on store-to-load forwarding.
#pragma once

#include <cstddef>

namespace vorel {

struct Kernels;

class History {
 public:
  History() = default;
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Allocates room for nchan channels and a window of `len` frames; false on
  // failure. A previous allocation is released.
  bool init(unsigned nchan, unsigned len);
  void release();
  // Window full of zeros, nothing consumed yet.
  void clear();

  // Appends up to n frames (interleaved `data`, or silence when data is
  // null) after those already ahead of the window; returns how many it took,
  // never 0 when n > 0 and ahead() is below the run length.
  unsigned push(const float* data, unsigned n);

  // Frames copied in but not yet inside the window.
  unsigned ahead() const { return pos_ - end_; }

  // Moves the window on by up to `nread` frames and returns how far it
  // moved: 0 when it needs input and `frames` is 0. When nothing is ahead it
  // first copies in want() frames (the caller's estimate of what its
  // remaining outputs need, never more) from data/frames, which advance.
  template <class Want>
  unsigned feed(unsigned nread, float*& data, unsigned& frames, Want want) {
    if (pos_ == end_) {
      if (frames == 0) return 0;
      const unsigned long long w = want();
      const unsigned n = push(data, w < frames ? unsigned(w) : frames);
      if (data) data += size_t(n) * nchan_;
      frames -= n;
    }
    const unsigned n = ahead() < nread ? ahead() : nread;
    end_ += n;
    return n;
  }

  // The window of `len` frames of channel c, oldest first.
  const float* window(unsigned c) const { return buf_ + c * stride_ + (end_ - len_); }

  // One output frame: every channel's window against the coefficient row
  // (len taps, aligned), channels taken in pairs to share coefficient loads.
  void filter(const Kernels& k, const float* row, float* out) const;
  // The same with the row c + a * d (a blend of two neighbouring rows).
  void filter_interp(const Kernels& k, const float* c, const float* d, float a, float* out) const;

 private:
  float* buf_ = nullptr;
  unsigned nchan_ = 0;
  unsigned len_ = 0;
  unsigned cap_ = 0;     // frames per channel
  size_t stride_ = 0;    // floats between channels
  unsigned pos_ = 0;     // next frame written
  unsigned end_ = 0;     // end of the window; len_ <= end_ <= pos_
};

// Aligned float storage for coefficient tables.
float* alloc_floats(size_t n);
void free_floats(float* p);

}  // namespace vorel
