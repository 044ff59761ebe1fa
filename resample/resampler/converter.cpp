// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "converter.h"

#include <cstdlib>
#include <cstring>

#include "filterdesign.h"

namespace vorel {

Converter::~Converter() { release(); }

void Converter::release() {
  hist_.release();
  free_floats(table_);
  std::free(jobs_);
  std::free(order_);
  std::free(counts_);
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
  counts_ = static_cast<unsigned*>(std::malloc((3 * size_t(nrows) + 1) * sizeof(unsigned)));
  if (!table_ || !jobs_ || !order_ || !counts_ || !hist_.init(nchan, ntaps, lead, tail)) {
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
  unsigned* seen = counts_;             // per row: jobs counted, then jobs placed
  unsigned* first = counts_ + nrows;    // where the row's whole blocks go
  unsigned* rest = counts_ + 2 * nrows; // where its remainder goes, less the whole blocks' size
  const Job* jobs = jobs_;
  Job* order = order_;
  std::memset(seen, 0, nrows * sizeof(unsigned));
  for (unsigned j = 0; j < m; ++j) ++seen[jobs[j].row];
  // Each row's whole blocks of g jobs come first, in row order, so that a
  // block never mixes rows; what is left over follows, also in row order.
  unsigned whole = 0;
  for (unsigned r = 0; r < nrows; ++r) whole += seen[r] / g * g;
  unsigned a = 0, b = whole;
  for (unsigned r = 0; r < nrows; ++r) {
    const unsigned c = seen[r], full = c / g * g;
    first[r] = a;
    rest[r] = b - full;
    seen[r] = 0;
    a += full;
    b += c - full;
  }
  // The row's k-th job: among its whole blocks while k < full, else after them.
  for (unsigned j = 0; j < m; ++j) {
    const unsigned r = jobs[j].row, k = seen[r]++;
    const unsigned full = (r + 1 < nrows ? first[r + 1] : whole) - first[r];
    order[(k < full ? first[r] : rest[r]) + k] = jobs[j];
  }
}

void Converter::make_sorted(unsigned m, bool blend) {
  kern_->batch(table_, stride_, blend ? slope_ : 0, ntaps_, order_, m, 1, hist_.base(),
               hist_.stride(), nchan_, data_out);
}

}  // namespace vorel
