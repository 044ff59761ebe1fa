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

}  // namespace sillage
