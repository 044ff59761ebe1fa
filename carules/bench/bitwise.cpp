// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "bitwise.h"

namespace carules_bitwise {
namespace {

// Lines up row k in bits 0..31 and row k+1 in bits 32..63, so bit j holds column 32 + j - s. With
// s = 16 that is the target columns 16..47, with 17 the column west of each, and with 15 the
// column east. k = 0, 1 and 2 give the rows north of, level with and south of the two target rows.
inline uint64_t load(const uint64_t* w, int k, int s) {
  return ((w[k] << s) >> 32) | ((w[k + 1] >> (32 - s)) << 32);
}

// Bit-sliced counter: p[i] holds bit i of a separate neighbour count in each of the 64 lanes.
struct Counter {
  uint64_t p[4] = {0, 0, 0, 0};
  // Adds one in every lane whose carry bit is set, rippling through the first `planes` planes. For
  // example, three adds of a set bit leave p[0] = p[1] = 1, a count of 3.
  void add(uint64_t carry, int planes) {
    for (int i = 0; i < planes; ++i) {
      const uint64_t t = p[i];
      p[i] ^= carry;
      carry &= t;
    }
  }
  // Both ignore p[3]. It is set only at a count of 8, when the lower planes are all zero.
  uint64_t is2() const { return ~p[0] & p[1] & ~p[2]; }
  uint64_t is3() const { return p[0] & p[1] & ~p[2]; }
};

inline Counter count8(const uint64_t* w) {
  Counter c;
  // The eight neighbours as load arguments: the north row, the own row (west and east only), then
  // the south row.
  const int at[8][2] = {{0, 17}, {0, 16}, {0, 15}, {1, 17}, {1, 15}, {2, 17}, {2, 16}, {2, 15}};
  for (const auto& a : at) c.add(load(w, a[0], a[1]), 4);
  return c;
}

inline Counter count4(const uint64_t* w) {
  Counter c;
  // North, south, east and west. The count is at most 4, so three planes suffice.
  const int at[4][2] = {{0, 16}, {2, 16}, {1, 15}, {1, 17}};
  for (const auto& a : at) c.add(load(w, a[0], a[1]), 3);
  return c;
}

}  // namespace

// Rule numbers follow carules_ref::kRules. Each case restates the matching reference rule for 64
// cells at once, and a number not in the switch gives 0.
uint64_t step(int rule, const uint64_t* w) {
  const uint64_t nw = load(w, 0, 17), n = load(w, 0, 16), ne = load(w, 0, 15);
  const uint64_t we = load(w, 1, 17), self = load(w, 1, 16), e = load(w, 1, 15);
  const uint64_t sw = load(w, 2, 17), s = load(w, 2, 16), se = load(w, 2, 15);
  switch (rule) {
    case 0: return e;
    case 1: return s;
    case 2: return n;
    case 3: return sw;
    case 4: return ~self;
    case 5: { Counter c = count8(w); return c.is3() | (self & c.is2()); }
    case 6: return (we | self | e) & ~(self & e);
    case 7: return (nw | n | ne) & ~(n & e);
    case 8: return (nw | n | e) & ~(n & e);
    case 9: return (we | self | e) & (nw | n | ne) & ~(n & ne);
    case 10: { Counter c = count8(w); return c.is2() | (self & c.is3()); }
    // fire (20) is the same rule as golmod2 (11).
    case 11: case 20: { Counter c = count8(w); return c.is3() | (n & c.is2()); }
    case 12: { Counter c = count8(w); return c.is3() | (ne & c.is2()); }
    case 13: { Counter c = count8(w); return c.is3() | ((ne | sw) & c.is2()); }
    case 14: { Counter c = count8(w); return (se & c.is3()) | ((ne | sw) & c.is2()); }
    case 15: { Counter c = count8(w); return n | (se & c.is3()) | ((ne | sw) & c.is2()); }
    case 16: {
      Counter c = count8(w);
      return self & (n | (se & c.is3()) | ((ne | sw) & c.is2()));
    }
    case 17: return self | count4(w).is2();
    case 18: return ne ^ (self | count4(w).is2());
    case 19: return sw ^ ne ^ (self | count4(w).is2());
  }
  return 0;
}

}  // namespace carules_bitwise
