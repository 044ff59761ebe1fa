// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "converter.h"

#include <cstdlib>

#include "filterdesign.h"

namespace vorel {

Converter::~Converter() { release(); }

void Converter::release() {
  hist_.release();
  free_floats(table_);
  std::free(jobs_);
  std::free(order_);
  std::free(counts_);
  std::free(slots_);
  slots_ = nullptr;
  table_ = nullptr;
  jobs_ = order_ = nullptr;
  counts_ = nullptr;
  stride_ = slope_ = ntaps_ = nchan_ = nread_ = nrows_ = 0;
  batch_ = kBatch;
}

int Converter::allocate(size_t table_floats, unsigned stride, unsigned ntaps, unsigned nchan,
                         unsigned nrows, unsigned lead, unsigned tail) {
  release();
  if (table_floats > kMaxTableFloats) return kRefused;
  table_ = alloc_floats(table_floats);
  jobs_ = static_cast<Job*>(std::malloc(kBatch * sizeof(Job)));
  order_ = static_cast<Job*>(std::malloc(kBatch * sizeof(Job)));
  counts_ = static_cast<unsigned*>(std::malloc((size_t(nrows) + 1) * sizeof(unsigned)));
  slots_ = static_cast<Slots*>(std::malloc((size_t(nrows) + 1) * sizeof(Slots)));
  if (!table_ || !jobs_ || !order_ || !counts_ || !slots_ || !hist_.init(nchan, ntaps, lead, tail)) {
    release();
    return kMemoryShort;
  }
  stride_ = stride;
  ntaps_ = ntaps;
  nchan_ = nchan;
  nrows_ = nrows;
  kern_ = &kernels();
  // Longer batches share each row among more jobs, as long as the input a
  // batch spans stays in the first-level cache.
  batch_ = nchan <= 2 ? kBatch : kBatch / 2;
  return 0;
}

void Converter::sort_jobs(unsigned m) {
  // Locals: stores through the arrays could otherwise alias the members.
  const unsigned nrows = nrows_, g = block();
  const unsigned* count = counts_;
  Slots* slot = slots_;
  const Job* jobs = jobs_;
  Job* order = order_;
  // Each row's whole blocks of g jobs come first, in row order, so that a
  // block never mixes rows; what is left over follows, also in row order.
  unsigned whole = 0;
  for (unsigned r = 0; r < nrows; ++r) whole += count[r] / g * g;
  unsigned a = 0, b = whole;
  for (unsigned r = 0; r < nrows; ++r) {
    const unsigned full = count[r] / g * g;
    slot[r] = {a, a + full, b};
    a += full;
    b += count[r] - full;
  }
  for (unsigned j = 0; j < m; ++j) {
    Slots& s = slot[jobs[j].row];
    const bool in_whole = s.next < s.end;
    const unsigned at = in_whole ? s.next : s.rest;
    s.next += in_whole ? 1 : 0;
    s.rest += in_whole ? 0 : 1;
    order[at] = jobs[j];
  }
}

void Converter::make_sorted(unsigned m, bool blend) {
  kern_->batch(table_, stride_, blend ? slope_ : 0, ntaps_, order_, m, 1, hist_.base(),
               hist_.stride(), nchan_, data_out);
}

}  // namespace vorel
