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
  counts_ = static_cast<unsigned*>(std::malloc((size_t(nrows) + 1) * sizeof(unsigned)));
  if (!table_ || !scratch_ || !jobs_ || !order_ || !counts_ || !hist_.init(nchan, ntaps)) {
    release();
    return false;
  }
  stride_ = stride;
  ntaps_ = ntaps;
  nchan_ = nchan;
  nrows_ = nrows;
  return true;
}

void Converter::sort_jobs(unsigned m) {
  // Locals: stores through the arrays could otherwise alias the members.
  unsigned* counts = counts_;
  const Job* jobs = jobs_;
  Job* order = order_;
  const unsigned nrows = nrows_;
  std::memset(counts, 0, (size_t(nrows) + 1) * sizeof(unsigned));
  for (unsigned j = 0; j < m; ++j) ++counts[jobs[j].row + 1];
  for (unsigned r = 0; r < nrows; ++r) counts[r + 1] += counts[r];
  for (unsigned j = 0; j < m; ++j) order[counts[jobs[j].row]++] = jobs[j];
}

void Converter::make_sorted(unsigned m, bool blend) {
  kernels().batch(table_, stride_, blend ? stride_ : 0, ntaps_, order_, m, 1, hist_.base(),
                  hist_.stride(), nchan_, data_out, scratch_);
}

}  // namespace vorel
