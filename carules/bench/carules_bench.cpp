// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Cell updates per second of every rule: the MMX library as an engine calls
// it, against the per-cell C++ reference and a 64-bit-integer C++ version
// of the library's own method, both built with -O3 -march=native.
//
//   carules_bench [--quick] [--seconds S] [--lib PATH]
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitwise.h"
#include "reference.h"

extern "C" void carules_bench_run(const void* rule, const uint64_t* field, size_t calls,
                                  uint64_t* out, uint64_t* stack_top);

namespace {

using Clock = std::chrono::steady_clock;

std::string default_library() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libcarules.so";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "libcarules.so";
}

// Repeats `pass` (one sweep over the field) until `seconds` have gone by;
// returns calls per second.
template <class Pass>
double calls_per_second(size_t calls_per_pass, double seconds, Pass pass) {
  pass();  // warm caches and branch predictors first
  size_t passes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    pass();
    ++passes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return passes * calls_per_pass / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  size_t windows = size_t(1) << 16;  // 1 MiB of field: beyond L1/L2, like a real one
  double seconds = 0.25;
  std::string lib_path = default_library();
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--quick")) {
      windows = 256;
      seconds = 0;
    } else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = atof(argv[++i]);
    } else if (!strcmp(argv[i], "--lib") && i + 1 < argc) {
      lib_path = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--quick] [--seconds S] [--lib PATH]\n", argv[0]);
      return 2;
    }
  }

  void* lib = dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "carules_bench: %s\n", dlerror());
    return 1;
  }
  const char* names = static_cast<const char*>(dlsym(lib, "rulenames"));
  if (!names) {
    fprintf(stderr, "carules_bench: no rulenames in %s\n", lib_path.c_str());
    return 1;
  }

  // One long strip of random cells; call i reads words 2i .. 2i+3.
  std::vector<uint64_t> field(2 * windows + 2);
  std::mt19937_64 rng(1);
  for (uint64_t& w : field) w = rng() & rng();  // a quarter alive: counts vary
  std::vector<uint64_t> out_mmx(windows), out_ref(windows), out_bit(windows);
  uint64_t data_stack[8];

  printf("%zu calls of 64 cells per pass, %.2f s per figure\n", windows, seconds);
  printf("%-14s %14s %14s %14s %9s %9s\n", "rule", "mmx cells/s", "ref cells/s",
         "bitwise c/s", "mmx/ref", "mmx/bitw");
  int rule = 0;
  for (const char* name = names; *name; name += strlen(name) + 1, ++rule) {
    const void* fn = dlsym(lib, (std::string("rule_") + name).c_str());
    if (!fn || rule >= carules_ref::kRuleCount || strcmp(name, carules_ref::kRules[rule].name)) {
      fprintf(stderr, "carules_bench: rule %s not found or out of order\n", name);
      return 1;
    }
    const double mmx = calls_per_second(windows, seconds, [&] {
      carules_bench_run(fn, field.data(), windows, out_mmx.data(), data_stack + 8);
    });
    const double ref = calls_per_second(windows, seconds, [&] {
      for (size_t i = 0; i < windows; ++i) out_ref[i] = carules_ref::step(rule, &field[2 * i]);
    });
    const double bit = calls_per_second(windows, seconds, [&] {
      for (size_t i = 0; i < windows; ++i)
        out_bit[i] = carules_bitwise::step(rule, &field[2 * i]);
    });
    if (out_mmx != out_ref || out_bit != out_ref) {
      fprintf(stderr, "carules_bench: %s: results differ from the reference\n", name);
      return 1;
    }
    printf("%-14s %14.3e %14.3e %14.3e %9.1f %9.2f\n", name, 64 * mmx, 64 * ref, 64 * bit,
           mmx / ref, mmx / bit);
  }
  dlclose(lib);
  return 0;
}
