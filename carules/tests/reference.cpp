// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "reference.h"

namespace carules_ref {
namespace {

// n is the row above (lower address) and w the column x - 1. live8 counts all eight neighbours,
// live4 only n, s, w and e.
struct Cells {
  bool self, n, s, w, e, nw, ne, sw, se;
  int live8() const { return n + s + w + e + nw + ne + sw + se; }
  int live4() const { return n + s + w + e; }
};

inline bool bit(uint64_t row, int x) { return (row >> x) & 1; }

// Needs y in 1..2 and x in 1..62 so that the neighbours stay inside the window. step_with asks
// only for rows 1 and 2 and columns 16..47, so it reads columns 15..48 of rows 0..3.
inline Cells cells_at(const uint64_t* r, int y, int x) {
  return Cells{bit(r[y], x),         bit(r[y - 1], x),     bit(r[y + 1], x),
               bit(r[y], x - 1),     bit(r[y], x + 1),     bit(r[y - 1], x - 1),
               bit(r[y - 1], x + 1), bit(r[y + 1], x - 1), bit(r[y + 1], x + 1)};
}

// Each cell takes its east neighbour's state, so a pattern moves toward lower columns. shifttop
// and shiftbot likewise move it up and down.
bool shiftleft(const Cells& c) { return c.e; }
bool shifttop(const Cells& c) { return c.s; }
bool shiftbot(const Cells& c) { return c.n; }
// Taking the south-west neighbour moves a pattern up and toward higher columns.
bool shifttopright(const Cells& c) { return c.sw; }
bool strobe(const Cells& c) { return !c.self; }
bool gameoflife(const Cells& c) {
  return c.live8() == 3 || (c.self && c.live8() == 2);
}
bool w110(const Cells& c) { return (c.w || c.self || c.e) && !(c.self && c.e); }
bool w110mod(const Cells& c) { return (c.nw || c.n || c.ne) && !(c.n && c.e); }
bool w110mod2(const Cells& c) { return (c.nw || c.n || c.e) && !(c.n && c.e); }
bool w110mod3(const Cells& c) {
  return (c.w || c.self || c.e) && (c.nw || c.n || c.ne) && !(c.n && c.ne);
}
bool golmod(const Cells& c) { return c.live8() == 2 || (c.self && c.live8() == 3); }
bool golmod2(const Cells& c) { return c.live8() == 3 || (c.n && c.live8() == 2); }
bool golmod3(const Cells& c) { return c.live8() == 3 || (c.ne && c.live8() == 2); }
bool golmod4(const Cells& c) {
  return c.live8() == 3 || ((c.ne || c.sw) && c.live8() == 2);
}
bool golmod5(const Cells& c) {
  return (c.se && c.live8() == 3) || ((c.ne || c.sw) && c.live8() == 2);
}
bool golmod6(const Cells& c) {
  return c.n || (c.se && c.live8() == 3) || ((c.ne || c.sw) && c.live8() == 2);
}
bool golmod7(const Cells& c) {
  return c.self &&
         (c.n || (c.se && c.live8() == 3) || ((c.ne || c.sw) && c.live8() == 2));
}
bool block(const Cells& c) { return c.self || c.live4() == 2; }
bool noiseedges(const Cells& c) { return c.ne != (c.self || c.live4() == 2); }
bool noiseplanes(const Cells& c) {
  return (c.sw != c.ne) != (c.self || c.live4() == 2);
}
// fire repeats golmod2 exactly, and the tests check that the library's two rules agree.
bool fire(const Cells& c) { return c.live8() == 3 || (c.n && c.live8() == 2); }

// One instantiation per rule, so that the cell function is inlined into the
// loop (the benchmark compares against this at -O3).
template <bool (*next)(const Cells&)>
uint64_t step_with(const uint64_t window[4]) {
  uint64_t result = 0;
  // Bit j is row 1, column 16 + j, and bit 32 + j is row 2 at the same column, the packing the
  // library returns.
  for (int j = 0; j < 32; ++j) {
    result |= uint64_t(next(cells_at(window, 1, 16 + j))) << j;
    result |= uint64_t(next(cells_at(window, 2, 16 + j))) << (32 + j);
  }
  return result;
}

using StepFn = uint64_t (*)(const uint64_t[4]);

// Must list the rules in the order of kRules, since the same index selects both.
const StepFn kSteps[kRuleCount] = {
    step_with<shiftleft>,  step_with<shifttop>,    step_with<shiftbot>,
    step_with<shifttopright>, step_with<strobe>,   step_with<gameoflife>,
    step_with<w110>,       step_with<w110mod>,     step_with<w110mod2>,
    step_with<w110mod3>,   step_with<golmod>,      step_with<golmod2>,
    step_with<golmod3>,    step_with<golmod4>,     step_with<golmod5>,
    step_with<golmod6>,    step_with<golmod7>,     step_with<block>,
    step_with<noiseedges>, step_with<noiseplanes>, step_with<fire>,
};

}  // namespace

// counts is true exactly for the rules that use live8 or live4. The test lets only those change
// mm2 and mm4..mm7.
const RuleInfo kRules[kRuleCount] = {
    {"shiftleft", false},  {"shifttop", false},    {"shiftbot", false},
    {"shifttopright", false}, {"strobe", false},   {"gameoflife", true},
    {"w110", false},       {"w110mod", false},     {"w110mod2", false},
    {"w110mod3", false},   {"golmod", true},       {"golmod2", true},
    {"golmod3", true},     {"golmod4", true},      {"golmod5", true},
    {"golmod6", true},     {"golmod7", true},      {"block", true},
    {"noiseedges", true},  {"noiseplanes", true},  {"fire", true},
};

// rule must be in 0..kRuleCount-1, since it indexes kSteps directly.
uint64_t step(int rule, const uint64_t window[4]) { return kSteps[rule](window); }

}  // namespace carules_ref
