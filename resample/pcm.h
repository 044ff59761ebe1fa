// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Little-endian 16- and 24-bit PCM samples to floats and back, giving the
// very values libsndfile's own conversions give, many samples at a time:
// libsndfile converts one sample per step, which took about a fifth of a
// conversion of a 24-bit file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcm {

// n samples of `width` bytes (2 or 3) to floats: each sample over
// 2^(8 width - 1), exact.
void to_float(const unsigned char* in, float* out, size_t n, int width);

// n floats within [-1, 1] to samples of `width` bytes: x times
// 2^(8 width - 1) - 1, the product rounded to single precision and then to
// the nearest integer, ties to even.
void from_float(const float* in, unsigned char* out, size_t n, int width);

// Clamps n floats to [-1, 1] in place, NaN to -1; returns how many were
// outside (NaN included).
uint64_t clip(float* x, size_t n);

}  // namespace pcm
