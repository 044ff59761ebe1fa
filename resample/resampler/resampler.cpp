// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "resampler.h"

#include "facade.h"
#include "fixedratio.h"

static_assert(Resampler::kMemoryShort == vorel::Converter::kMemoryShort, "one code");
static_assert(Resampler::kMaxPhases == vorel::FixedRatio::kMaxPhases, "one limit");

Resampler::Resampler() = default;

Resampler::~Resampler() { delete impl_; }

int Resampler::setup(unsigned int fs_inp, unsigned int fs_out, unsigned int nchan,
                     unsigned int hlen) {
  return vorel::remake(impl_, fs_inp, fs_out, nchan, hlen);
}

void Resampler::clear() {
  delete impl_;
  impl_ = nullptr;
}

int Resampler::reset() { return impl_ ? impl_->reset() : 1; }

int Resampler::process() { return vorel::process_with(*this, impl_); }

int Resampler::inpsize() const { return impl_ ? impl_->inpsize() : 0; }
