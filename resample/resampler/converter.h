// What Resampler and VResampler share: the caller's four fields, the input
// history, the coefficient table and the consume/produce loop.
#pragma once

#include <cstddef>

#include "dotprod.h"
#include "history.h"

namespace vorel {

class Converter {
 public:
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Filter length in input frames: 2 * hlen when the output rate is not
  // below the input rate, longer below (the filter keeps its sharpness
  // relative to the lower rate).
  int inpsize() const { return static_cast<int>(ntaps_); }

  // Work handed over by the caller; process() advances all four.
  unsigned int frames_in = 0;
  float* data_in = nullptr;
  unsigned int frames_out = 0;
  float* data_out = nullptr;

 protected:
  Converter() = default;
  ~Converter();

  // Allocates a table of table_floats coefficients (64-byte aligned, rows
  // `stride` floats apart) and the history; false on failure or when the
  // table would be unreasonably large, leaving everything released.
  bool allocate(size_t table_floats, unsigned stride, unsigned ntaps, unsigned nchan);
  void release();
  // Silent history; the first output waits for a full window of input.
  void restart() {
    hist_.clear();
    nread_ = ntaps_;
  }

  // The loop behind process(): feeds the window and produces outputs until
  // frames_out is 0 or input is needed and frames_in is 0. want() estimates
  // (never over) the input frames the remaining outputs need; produce(k, out)
  // writes one output frame; step() moves to the next output and returns
  // how many input frames its window moves on.
  template <class Want, class Produce, class Step>
  int run(Want want, Produce produce, Step step) {
    if (!table_) return 1;
    const Kernels& k = kernels();
    while (frames_out > 0) {
      if (nread_ > 0) {
        const unsigned n = hist_.feed(nread_, data_in, frames_in, want);
        if (n == 0) break;
        nread_ -= n;
      } else {
        if (data_out) {
          produce(k, data_out);
          data_out += nchan_;
        }
        --frames_out;
        nread_ = step();
      }
    }
    return 0;
  }

  History hist_;
  float* table_ = nullptr;
  unsigned stride_ = 0;  // floats per coefficient row
  unsigned ntaps_ = 0;
  unsigned nchan_ = 0;
  unsigned nread_ = 0;   // input frames the window still moves before the next output
};

}  // namespace vorel
