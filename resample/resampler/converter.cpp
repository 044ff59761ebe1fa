#include "converter.h"

#include "filterdesign.h"

namespace vorel {

Converter::~Converter() { release(); }

void Converter::release() {
  hist_.release();
  free_floats(table_);
  table_ = nullptr;
  stride_ = ntaps_ = nchan_ = nread_ = 0;
}

bool Converter::allocate(size_t table_floats, unsigned stride, unsigned ntaps, unsigned nchan) {
  release();
  if (table_floats > kMaxTableFloats) return false;
  table_ = alloc_floats(table_floats);
  if (!table_ || !hist_.init(nchan, ntaps)) {
    release();
    return false;
  }
  stride_ = stride;
  ntaps_ = ntaps;
  nchan_ = nchan;
  return true;
}

}  // namespace vorel
