// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The kernels in plain C++: one float per "vector", sixteen partial sums
// added in double.
// Built on every architecture, x86 included.
#include "onerow.h"

namespace vorel {

namespace {

struct Plain {
  using T = float;
  static constexpr unsigned W = 1, U = 16;
  static constexpr bool kFoldInDouble = true;
  static T zero() { return 0.0f; }
  static T set1(float f) { return f; }
  static T load(const float* p) { return *p; }
  static T loadu(const float* p) { return *p; }
  static void storeu(float* p, T a) { *p = a; }
  static T add(T a, T b) { return a + b; }
  static T madd(T a, T b, T acc) { return acc + a * b; }
  static double hsum(T a) { return a; }
};

}  // namespace

extern const Kernels kGenericKernels = onerow::table<Plain>("generic");

}  // namespace vorel
