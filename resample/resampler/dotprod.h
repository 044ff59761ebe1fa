// Dot products over contiguous coefficients: the inner loop of both
// resamplers. The implementation is picked once, at run time, from what the
// processor offers, so that one binary runs on any x86-64.
#pragma once

namespace vorel {

// Coefficient pointers must be 32-byte aligned; signal pointers need not be.
// Sums are formed in several single-precision partial sums and finished in
// double precision.
struct Kernels {
  const char* name;
  // sum of c[i] * x[i], i < n
  double (*dot)(const float* c, const float* x, unsigned n);
  // two coefficient rows against one signal
  void (*dot2)(const float* c0, const float* c1, const float* x, unsigned n,
               double* r0, double* r1);
  // one coefficient row against two signals (a pair of channels)
  void (*dot_pair)(const float* c, const float* x0, const float* x1, unsigned n,
                   double* r0, double* r1);
  // the row c[i] + a * d[i] (formed in single precision) against two signals
  void (*dot_pair_interp)(const float* c, const float* d, float a, const float* x0,
                          const float* x1, unsigned n, double* r0, double* r1);
};

// The fastest implementation this processor runs.
const Kernels& kernels();
// The implementation that runs everywhere (for comparison in tests).
const Kernels& portable_kernels();

}  // namespace vorel
