// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "dotprod.h"

#if defined(__x86_64__) || defined(__i386__)
#define VOREL_X86 1
#endif

#include "cpu.h"

namespace vorel {

#ifdef VOREL_X86
// The AVX-512 kernels (dotprod_avx512.cpp).
void batch_avx512(const float* table, size_t rowstep, size_t blend, unsigned n, const Job* jobs,
                  unsigned m, unsigned jstep, const float* hist, size_t stride, unsigned nchan,
                  float* out);
void halfband_avx512(const float* e, const float* o, const float* g, unsigned k, unsigned n,
                     float* y);
void groups_avx512(const float* gtable, size_t typestride, GroupSteps steps, const Group* g, unsigned n,
                   unsigned gstep, const float* hist, size_t stride, unsigned nchan, float* out);
void doubler_avx512(const float* x, size_t xstride, const float* lanes, unsigned taps,
                    unsigned first, unsigned n, unsigned nchan, float* y, size_t ystride);
#endif

const Kernels* kernels_for(Isa isa) {
  if (!cpu_has(isa)) return nullptr;
  switch (isa) {
#ifdef VOREL_X86
    case Isa::sse2: return &kSse2Kernels;
    case Isa::avx2: return &kAvx2Kernels;
    case Isa::avx512: {
      // The one-output kernels stay AVX2: only the batched path gains from
      // wider registers; so does the short stage after the doubler, whose 24
      // taps fill three vectors of 8 lanes and would leave the second of two
      // of 16 half empty (the library 2 % faster so). (Made at the first
      // call: the AVX2 table is another unit's object.)
      static const Kernels k = {"avx512", kAvx2Kernels.dot, kAvx2Kernels.dot_pair,
                                kAvx2Kernels.dot_interp, kAvx2Kernels.dot_pair_interp,
                                batch_avx512, halfband_avx512, 16, groups_avx512,
                                doubler_avx512, kAvx2Kernels.short_jobs, 8, nullptr, 16};
      return &k;
    }
#endif
    case Isa::generic: return &kGenericKernels;
    default: return nullptr;
  }
}

const Kernels& kernels() {
  const Kernels* k = kernels_for(chosen_isa());
  return k ? *k : kGenericKernels;
}

}  // namespace vorel
