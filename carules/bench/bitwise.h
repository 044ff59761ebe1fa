// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The rules computed 64 cells at a time in plain 64-bit integers, the same
// bit-sliced method as the library: shows what the compiler alone makes of it.
#pragma once

#include <cstdint>

namespace carules_bitwise {
uint64_t step(int rule, const uint64_t window[4]);
}
