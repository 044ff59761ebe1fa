// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Plain C++ statement of every rule, cell by cell, for checking the
// assembly and for the benchmark's comparison.
#pragma once

#include <cstdint>

namespace carules_ref {

constexpr int kRuleCount = 21;

struct RuleInfo {
  const char* name;
  bool counts;  // counts neighbours, so it may clobber mm2 and mm4..mm7
};

extern const RuleInfo kRules[kRuleCount];

// Next states of the 64 target cells of a four-row window, packed as the
// library packs its result.
uint64_t step(int rule, const uint64_t window[4]);

}  // namespace carules_ref
