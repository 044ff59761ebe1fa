// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What Resampler and VResampler do alike around the converter they hold:
// making it at set-up and handing it the caller's four fields for each
// process() call.
#pragma once

#include <new>

#include "converter.h"

namespace vorel {

// Replaces `impl` by a new converter set up with `args`; on failure leaves
// none and returns the converter's code (kMemoryShort when even the object
// cannot be had).
template <class Impl, class... Args>
int remake(Impl*& impl, Args... args) {
  delete impl;
  impl = nullptr;
  Impl* fresh = new (std::nothrow) Impl;
  if (!fresh) return Converter::kMemoryShort;
  if (const int err = fresh->setup(args...)) {
    delete fresh;
    return err;
  }
  impl = fresh;
  return 0;
}

template <class Outer, class Impl>
int process_with(Outer& o, Impl* impl) {
  if (!impl) return 1;
  impl->frames_in = o.frames_in;
  impl->data_in = o.data_in;
  impl->frames_out = o.frames_out;
  impl->data_out = o.data_out;
  const int r = impl->process();
  o.frames_in = impl->frames_in;
  o.data_in = impl->data_in;
  o.frames_out = impl->frames_out;
  o.data_out = impl->data_out;
  return r;
}

}  // namespace vorel
