// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/*
 * carules.h: the rules of libcarules, for a cellular-automaton engine that
 * links the library or looks its rules up by name.
 *
 * The rules are NOT C functions and must never be called from C or C++.
 * They are declared as functions only so that an engine can take their
 * addresses; it calls them from its own assembly under this convention:
 *
 *   rdi  on entry: address of the cell window, four 64-bit little-endian
 *        rows, lowest address on top; unchanged on return.
 *   rsi  data stack of 64-bit items, growing down, pointing at the item
 *        below the top; on return lowered by 8 (one item pushed). A rule
 *        writes at most 32 bytes below the rsi it is given.
 *   mm0  on entry the top item; on return the result word, the old top
 *        being stored at the new [rsi].
 *   mm3  all 64 bits set, provided by the caller; never written.
 *   mm1, mm2, mm4-mm7  clobbered. No other register is touched, nothing
 *        is called, and emms is left to the caller.
 *
 * Cell (row y, column x) is bit x of row y. A call reads columns 15..48 of
 * rows 0..3 and returns the next state of columns 16..47 of rows 1 and 2:
 * result bit j is (row 1, column 16 + j), bit 32 + j is (row 2, column
 * 16 + j).
 */
#ifndef CARULES_H
#define CARULES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The rule names in the order below, each followed by a zero byte, then
 * one more zero byte: an empty name ends the list. Rule n is rule_<n>. */
extern const char rulenames[];

void rule_shiftleft(void);
void rule_shifttop(void);
void rule_shiftbot(void);
void rule_shifttopright(void);
void rule_strobe(void);
void rule_gameoflife(void);
void rule_w110(void);
void rule_w110mod(void);
void rule_w110mod2(void);
void rule_w110mod3(void);
void rule_golmod(void);
void rule_golmod2(void);
void rule_golmod3(void);
void rule_golmod4(void);
void rule_golmod5(void);
void rule_golmod6(void);
void rule_golmod7(void);
void rule_block(void);
void rule_noiseedges(void);
void rule_noiseplanes(void);
void rule_fire(void);

#ifdef __cplusplus
}
#endif

#endif /* CARULES_H */
