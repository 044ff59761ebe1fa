// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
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

  // Results of a set-up besides 0.
  static constexpr int kRefused = 1, kMemoryShort = 2;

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
 public:
  ~Converter();
 protected:

  // Most outputs planned and made together: enough for each coefficient row
  // to serve several outputs in one pass.
  static constexpr unsigned kBatch = 4096;

  // Allocates a table of table_floats coefficients (64-byte aligned, rows
  // `stride` floats apart), the history and the batch work space (with
  // counters for sorting jobs by `nrows` rows, 0 when they need no sorting;
  // `lead` and `tail` as History::init()).
  // Returns 0, kRefused when the table would be unreasonably large, or
  // kMemoryShort; on failure everything is released.
  int allocate(size_t table_floats, unsigned stride, unsigned ntaps, unsigned nchan,
                unsigned nrows, unsigned lead = 0, unsigned tail = 0);
  void release();
  // Silent history; the first output waits for a full window of input.
  void restart() {
    hist_.clear();
    nread_ = ntaps_;
  }

  // The loop behind process(): copies input into the history and makes
  // outputs in batches until frames_out is 0 or input is needed and
  // frames_in is 0. want() estimates (never over) the frames past the window
  // that the remaining outputs need. plan(limit) lists in jobs_, in output
  // order, the next outputs (at most `limit`) whose windows lie within the
  // frames already copied in, moving the converter's position past them,
  // and returns how many; make(m) computes them.
  template <class Want, class Plan, class Make>
  int run(Want want, Plan plan, Make make) {
    return run_fed(
        [&] {
          if (frames_in == 0) return false;
          // Copy in only what the remaining outputs need, so that a call that
          // fills the output leaves the rest of the input with the caller.
          const unsigned long long w = want(), have = hist_.ahead();
          unsigned n = w > have ? (w - have < frames_in ? unsigned(w - have) : frames_in) : 1;
          n = hist_.push(data_in, n);
          if (data_in) data_in += size_t(n) * nchan_;
          frames_in -= n;
          return true;
        },
        plan, make);
  }
  // The same with the history filled by feed(), which brings frames in
  // (taking them from frames_in and data_in) and returns false when it can
  // bring none.
  template <class Feed, class Plan, class Make>
  int run_fed(Feed feed, Plan plan, Make make) {
    if (!table_) return 1;
    while (frames_out > 0) {
      const unsigned m = plan(frames_out < batch_ ? frames_out : batch_);
      if (m > 0) {
        if (data_out) {
          make(m);
          data_out += size_t(m) * nchan_;
        }
        frames_out -= m;
        continue;
      }
      if (!feed()) break;
    }
    return 0;
  }

  // Jobs a kernel runs together best when they share a row: the block
  // kernels take 8 at a time for a lone channel, 4 otherwise.
  unsigned block() const { return nchan_ == 1 ? 8 : 4; }
  // Sorts jobs_[0 .. m) by row into order_: first every row's jobs in whole
  // blocks of block(), then the rows' remainders, each part in row order.
  // counts_ holds each row's jobs, counted as they were planned.
  void sort_jobs(unsigned m);
  // Runs the jobs order_[0 .. m) (sorted so that equal rows are adjacent),
  // each row moved towards the next phase by its slope when `blend`.
  void make_sorted(unsigned m, bool blend);

  History hist_;
  float* table_ = nullptr;
  unsigned stride_ = 0;  // floats from one coefficient row to the next
  unsigned slope_ = 0;   // from a row to its slope towards the next phase (0: none)
  unsigned ntaps_ = 0;
  unsigned nchan_ = 0;
  unsigned nread_ = 0;   // input frames the window still moves before the next output
  Job* jobs_ = nullptr;      // a batch in output order
  Job* order_ = nullptr;     // the same grouped by row
  unsigned* counts_ = nullptr;  // jobs per row
  // Per row while sorting: the next place among its whole blocks, their
  // end, and the next place among the remainders.
  struct Slots {
    unsigned next, end, rest;
  };
  Slots* slots_ = nullptr;
  unsigned nrows_ = 0;
  unsigned batch_ = kBatch;  // outputs planned at a time, at most kBatch
  const Kernels* kern_ = nullptr;  // chosen at set-up
};

}  // namespace vorel
