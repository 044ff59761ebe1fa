// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What this processor can run, decided in one place for the resampler's
// kernels and the programs' sample conversions alike. The environment
// variable VOREL_KERNEL (avx512, avx2, sse2, generic) picks a lesser
// instruction set than the best one, for testing and for comparisons.
#pragma once

#include <vector>

namespace vorel {

// Instruction sets code is built for, from the plain C++ loops that compile
// everywhere to the widest; each needs everything below it on x86.
enum class Isa { generic, sse2, avx2, avx512 };

// "generic", "sse2", "avx2" (with FMA), "avx512".
const char* isa_name(Isa isa);

// Whether this processor runs code built for `isa` (generic: always).
bool cpu_has(Isa isa);

// Every instruction set this processor runs, generic first.
std::vector<Isa> available_isas();

// The one in use: VOREL_KERNEL's where the processor has it, otherwise the
// best it has. Decided at the first call; an unknown or unavailable name
// prints one warning line on standard error then.
Isa chosen_isa();

// Uses `isa` from now on (for tests; set-ups made before keep theirs).
// False, changing nothing, when the processor does not have it.
bool choose_isa(Isa isa);

}  // namespace vorel
