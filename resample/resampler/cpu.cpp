// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorel {

namespace {

// Ordered from narrowest to widest: best() keeps the last set the processor has, and
// available_isas() lists them generic first.
constexpr Isa kAll[] = {Isa::generic, Isa::sse2, Isa::avx2, Isa::avx512};

Isa best() {
  Isa b = Isa::generic;
  for (Isa i : kAll)
    if (cpu_has(i)) b = i;
  return b;
}

// An unset or empty variable gives best(); a name matching no set, or one the processor lacks,
// prints one warning and also gives best().
Isa from_environment() {
  const Isa auto_isa = best();
  const char* want = std::getenv("VOREL_KERNEL");
  if (!want || !*want) return auto_isa;
  for (Isa i : kAll) {
    if (std::strcmp(want, isa_name(i)) != 0) continue;
    if (cpu_has(i)) return i;
    std::fprintf(stderr, "Warning: VOREL_KERNEL=%s: this processor lacks it; using %s.\n", want,
                 isa_name(auto_isa));
    return auto_isa;
  }
  std::fprintf(stderr,
               "Warning: VOREL_KERNEL=%s is not one of avx512, avx2, sse2, generic; using %s.\n",
               want, isa_name(auto_isa));
  return auto_isa;
}

// Function-local static, so from_environment() runs only at the first call; choose_isa() writes
// through this reference.
Isa& current() {
  static Isa isa = from_environment();
  return isa;
}

}  // namespace

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::sse2: return "sse2";
    case Isa::avx2: return "avx2";
    case Isa::avx512: return "avx512";
    default: return "generic";
  }
}

bool cpu_has(Isa isa) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The AVX2 kernels use fused multiply-add, so avx2 needs fma too, and avx512 needs all of these.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  switch (isa) {
    case Isa::generic: return true;
    case Isa::sse2: return __builtin_cpu_supports("sse2");
    case Isa::avx2: return avx2;
    case Isa::avx512:
      return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }
  // Reached only by a value outside the enum's four.
  return false;
#else
  return isa == Isa::generic;
#endif
}

std::vector<Isa> available_isas() {
  std::vector<Isa> v;
  for (Isa i : kAll)
    if (cpu_has(i)) v.push_back(i);
  return v;
}

Isa chosen_isa() { return current(); }

bool choose_isa(Isa isa) {
  // An unsupported set leaves the current choice unchanged.
  if (!cpu_has(isa)) return false;
  current() = isa;
  return true;
}

}  // namespace vorel
