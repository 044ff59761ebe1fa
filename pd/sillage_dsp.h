// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the signal processors of the collection share that does not depend
// on Pd: they are compiled into the Pd externals and into the LV2 plugins
// alike (pd/<object>/*_core.h).
#pragma once

#include <cmath>

namespace sillage {

// One period of a sine in `size` points, as the oscillators build their
// tables: the position in single precision, the sine in double, stored in
// single precision.
inline void fill_sine_table(float* table, int size) {
  for (int k = 0; k < size; k++) {
    const float x = static_cast<float>(k) * (1.0f / static_cast<float>(size));
    table[k] = static_cast<float>(std::sin(static_cast<double>(x) * 6.2831853072));
  }
}

// A table position brought back into [0, size), size a power of two, with
// exactly the result of "while (p < 0) p += size; while (p >= size) p -=
// size;" wherever those loops end. p / size is exact, so is its floor times
// size, and so is p minus that (a multiple of p's own step, below p); only a
// position a hair below 0 rounds, up to size, as the loop's one addition
// did. Where the loops would not end the result is 0: for NaN and
// infinities, and from size * 2^24 on, where p is a multiple of size.
inline float wrap_table_position(float p, float size) {
  if (p >= size && p < 2 * size) return p - size;
  if (p < 0 && p >= -size) {
    p += size;
    return p >= size ? p - size : p;
  }
  if (!std::isfinite(p)) return 0;
  p -= std::floor(p * (1.0f / size)) * size;
  return p >= size ? p - size : p;
}

}  // namespace sillage
