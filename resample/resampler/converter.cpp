#include "converter.h"

#include <cstdlib>
#include <cstring>

#include "filterdesign.h"

namespace vorel {

namespace {
// Partial sums of the grouped kernels: 16 floats for each of max(64, nchan).
constexpr unsigned kScratchVectors = 64;
}  // namespace

Converter::~Converter() { release(); }

void Converter::release() {
  hist_.release();
  free_floats(table_);
  free_floats(scratch_);
  std::free(jobs_);
  std::free(order_);
  std::free(counts_);
  table_ = scratch_ = nullptr;
  jobs_ = order_ = nullptr;
  counts_ = nullptr;
  stride_ = ntaps_ = nchan_ = nread_ = nrows_ = 0;
  batch_ = kBatch;
}

bool Converter::allocate(size_t table_floats, unsigned stride, unsigned ntaps, unsigned nchan,
                         unsigned nrows) {
  release();
  if (table_floats > kMaxTableFloats) return false;
  table_ = alloc_floats(table_floats);
  const size_t sums = size_t(16) * (nchan > kScratchVectors ? nchan : kScratchVectors);
  scratch_ = alloc_floats(sums > stride ? sums : stride);
  jobs_ = static_cast<Job*>(std::malloc(kBatch * sizeof(Job)));
  order_ = static_cast<Job*>(std::malloc(kBatch * sizeof(Job)));
  counts_ = static_cast<unsigned*>(std::malloc((3 * size_t(nrows) + 1) * sizeof(unsigned)));
  if (!table_ || !scratch_ || !jobs_ || !order_ || !counts_ || !hist_.init(nchan, ntaps)) {
    release();
    return false;
  }
  stride_ = stride;
  ntaps_ = ntaps;
  nchan_ = nchan;
  nrows_ = nrows;
  // Longer batches share each row among more jobs, as long as the input a
  // batch spans stays in the first-level cache.
  batch_ = nchan <= 2 ? kBatch : kBatch / 2;
  return true;
}

void Converter::sort_jobs(unsigned m) {
  // Locals: stores through the arrays could otherwise alias the members.
  const unsigned nrows = nrows_, g = kBlock;
  unsigned* first = counts_;              // per row: next place among the whole blocks
  unsigned* rest = counts_ + nrows;       // and among the jobs left over
  unsigned* left = counts_ + 2 * nrows;   // jobs the row still puts in whole blocks
  const Job* jobs = jobs_;
  Job* order = order_;
  std::memset(left, 0, nrows * sizeof(unsigned));
  for (unsigned j = 0; j < m; ++j) ++left[jobs[j].row];
  // Each row's whole blocks of g jobs come first, in row order, so that a
  // block never mixes rows; what is left over follows, also in row order.
  unsigned whole = 0;
  for (unsigned r = 0; r < nrows; ++r) whole += left[r] / g * g;
  unsigned a = 0, b = whole;
  for (unsigned r = 0; r < nrows; ++r) {
    const unsigned c = left[r], full = c / g * g;
    first[r] = a;
    rest[r] = b;
    left[r] = full;
    a += full;
    b += c - full;
  }
  for (unsigned j = 0; j < m; ++j) {
    const unsigned r = jobs[j].row;
    if (left[r] > 0) {
      --left[r];
      order[first[r]++] = jobs[j];
    } else {
      order[rest[r]++] = jobs[j];
    }
  }
}

void Converter::make_sorted(unsigned m, bool blend) {
  kernels().batch(table_, stride_, blend ? stride_ : 0, ntaps_, order_, m, 1, hist_.base(),
                  hist_.stride(), nchan_, data_out, scratch_);
}

}  // namespace vorel
