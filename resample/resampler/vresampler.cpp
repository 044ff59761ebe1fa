// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "vresampler.h"

#include "facade.h"
#include "variableratio.h"

static_assert(VResampler::kMemoryShort == vorel::Converter::kMemoryShort, "one code");

VResampler::VResampler() = default;

VResampler::~VResampler() { delete impl_; }

int VResampler::setup(double ratio, unsigned int nchan, unsigned int hlen) {
  return vorel::remake(impl_, ratio, nchan, hlen);
}

int VResampler::setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan,
                      unsigned int hlen) {
  return vorel::remake(impl_, fs_inp, fs_out, nchan, hlen);
}

void VResampler::clear() {
  delete impl_;
  impl_ = nullptr;
}

int VResampler::reset() { return impl_ ? impl_->reset() : 1; }

int VResampler::process() { return vorel::process_with(*this, impl_); }

int VResampler::inpsize() const { return impl_ ? impl_->inpsize() : 0; }
