// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/*
 * carules: two-state cellular-automaton rules, 64 cells per call, bit-sliced
 * in MMX registers.
 *
 * Register convention of every rule (they are not C functions):
 *   rdi  address of the cell window, four 64-bit rows (unchanged)
 *   rsi  data stack, grows down, points at the item below the top
 *        (lowered by 8: one item is pushed)
 *   mm0  top item of the data stack; on return the result word
 *   mm3  all ones, provided by the caller (never written)
 *   mm1  scratch for every rule
 *   mm2, mm4-mm7  scratch only for the rules that count neighbours
 * No other general-purpose register is touched, nothing is called and
 * emms is left to the caller, who owns the switch back to x87.
 *
 * Result bit j (0..31) is row 1, column 16+j; bit 32+j is row 2, column
 * 16+j.  Only columns 15..48 of rows 0..3 are read.
 */

        .intel_syntax noprefix

/* ---- data-stack primitives ------------------------------------------- */

/* Push the top item so that mm0 is free for a new one. */
.macro push_top
        lea     rsi, [rsi - 8]
        movq    [rsi], mm0
.endm

/* dst = the 32 target cells of rows k+1 and k+2 (low and high half), each
 * taken from its neighbour s-16 columns to the left (s = 17: x-1, 16: x,
 * 15: x+1).  Row k feeds the low half and row k+1 the high half, so
 * k = 0, 1, 2 gives the row above, the same row or the row below.
 * Shifting both rows left by s brings the wanted 32 columns into their
 * high halves; one unpack then pairs the two high halves, which equals
 * ((row k << s) >> 32) | ((row k+1 >> (32 - s)) << 32) in three operations
 * instead of five. */
.macro fetch dst, tmp, k, s
        movq    \dst, [rdi + 8 * \k]
        psllq   \dst, \s
        movq    \tmp, [rdi + 8 * (\k + 1)]
        psllq   \tmp, \s
        punpckhdq \dst, \tmp
.endm

.macro load_cells k, s
        push_top
        fetch   mm0, mm1, \k, \s
.endm

/* Binary operations combine the top with the item below it and pop it;
 * MMX takes unaligned memory operands, so no load is needed. */
.macro op_and
        pand    mm0, [rsi]
        lea     rsi, [rsi + 8]
.endm

.macro op_or
        por     mm0, [rsi]
        lea     rsi, [rsi + 8]
.endm

.macro op_xor
        pxor    mm0, [rsi]
        lea     rsi, [rsi + 8]
.endm

.macro op_not
        pxor    mm0, mm3
.endm

/* ---- bit-sliced neighbour counter ------------------------------------ */

/* Ripple-carry add of the one-bit cells in `bits` (destroyed) into the
 * count planes mm4 (bit 0) .. mm7 (bit 3): for each plane from the lowest,
 * t = plane; plane ^= carry; carry &= t.
 *
 * The n-th addition into a cleared counter finds a count below n, so the
 * planes from bit_length(n - 1) up are still zero and adding into them
 * just copies the carry there (when n is a power of two) or does nothing.
 * `live` is the number of planes that may hold ones, `grow` says whether
 * the carry out of them lands in the next plane.  The planes end exactly
 * as the full four-plane ripple would leave them, in half the work. */
.macro ripple plane, bits
        movq    mm1, \plane
        pxor    \plane, \bits
        pand    \bits, mm1
.endm

.macro count_add bits, live, grow
.if \live == 0
        movq    mm4, \bits
.elseif \live == 1
        ripple  mm4, \bits
        movq    mm5, \bits                 /* grow: count was at most 1 */
.else
        ripple  mm4, \bits
  .if \live == 2
    .if \grow
        ripple  mm5, \bits
        movq    mm6, \bits
    .else
        pxor    mm5, \bits
    .endif
  .else
        ripple  mm5, \bits
    .if \grow
        ripple  mm6, \bits
        movq    mm7, \bits
    .else
        pxor    mm6, \bits
    .endif
  .endif
.endif
.endm

/* The neighbours are fetched straight into mm2 rather than pushed and
 * popped again: same planes, no data-stack traffic. */
.macro count_neighbour k, s, live, grow=0
        fetch   mm2, mm1, \k, \s
        count_add mm2, \live, \grow
.endm

/* Each plane is first written by the addition that can reach it, so no
 * clearing is needed. */
.macro count_neighbours8
        count_neighbour 0, 17, 0        /* NW */
        count_neighbour 0, 16, 1, 1     /* N  */
        count_neighbour 0, 15, 2, 0     /* NE */
        count_neighbour 1, 17, 2, 1     /* W  */
        count_neighbour 1, 15, 3, 0     /* E  */
        count_neighbour 2, 17, 3, 0     /* SW */
        count_neighbour 2, 16, 3, 0     /* S  */
        count_neighbour 2, 15, 3, 1     /* SE */
.endm

/* Four additions into three planes; mm7 is cleared so that the counter
 * reads 0..4 in all four planes, as the eight-neighbour one does. */
.macro count_neighbours4
        pxor    mm7, mm7
        count_neighbour 0, 16, 0        /* N */
        count_neighbour 2, 16, 1, 1     /* S */
        count_neighbour 1, 15, 2, 0     /* E */
        count_neighbour 1, 17, 2, 1     /* W */
.endm

/* Count tests read planes 0..2 only: 8 neighbours read as 0, which no
 * rule tests for. */
.macro count_is2                        /* !b0 & b1 & !b2 */
        push_top
        movq    mm0, mm4
        por     mm0, mm6
        pandn   mm0, mm5
.endm

.macro count_is3                        /* b0 & b1 & !b2 */
        push_top
        movq    mm0, mm6
        pandn   mm0, mm4
        pand    mm0, mm5
.endm

.macro count_is4                        /* !b0 & !b1 & b2 */
        push_top
        movq    mm0, mm4
        por     mm0, mm5
        pandn   mm0, mm6
.endm

/* ---- neighbour names ------------------------------------------------- */

.macro load_nw
        load_cells 0, 17
.endm
.macro load_n
        load_cells 0, 16
.endm
.macro load_ne
        load_cells 0, 15
.endm
.macro load_w
        load_cells 1, 17
.endm
.macro load_self
        load_cells 1, 16
.endm
.macro load_e
        load_cells 1, 15
.endm
.macro load_sw
        load_cells 2, 17
.endm
.macro load_s
        load_cells 2, 16
.endm
.macro load_se
        load_cells 2, 15
.endm

/* ---- rules ----------------------------------------------------------- */

.macro rule name
        .text
        .p2align 4
        .globl  rule_\name
        .type   rule_\name, @function
rule_\name:
        .cfi_startproc
.endm

.macro end_rule name
        ret
        .cfi_endproc
        .size   rule_\name, . - rule_\name
.endm

rule shiftleft
        load_e
end_rule shiftleft

rule shifttop
        load_s
end_rule shifttop

rule shiftbot
        load_n
end_rule shiftbot

rule shifttopright
        load_sw
end_rule shifttopright

rule strobe
        load_self
        op_not
end_rule strobe

/* live8 = 3 | (self & live8 = 2) */
rule gameoflife
        count_neighbours8
        count_is2
        load_self
        op_and
        count_is3
        op_or
end_rule gameoflife

/* (W | self | E) & !(self & E) */
rule w110
        load_self
        load_e
        op_and
        op_not
        load_w
        load_self
        load_e
        op_or
        op_or
        op_and
end_rule w110

/* (NW | N | NE) & !(N & E) */
rule w110mod
        load_n
        load_e
        op_and
        op_not
        load_nw
        load_n
        load_ne
        op_or
        op_or
        op_and
end_rule w110mod

/* (NW | N | E) & !(N & E) */
rule w110mod2
        load_n
        load_e
        op_and
        op_not
        load_nw
        load_n
        load_e
        op_or
        op_or
        op_and
end_rule w110mod2

/* (W | self | E) & (NW | N | NE) & !(N & NE) */
rule w110mod3
        load_n
        load_ne
        op_and
        op_not
        load_nw
        load_n
        load_ne
        op_or
        op_or
        op_and
        load_w
        load_self
        load_e
        op_or
        op_or
        op_and
end_rule w110mod3

/* live8 = 2 | (self & live8 = 3) */
rule golmod
        count_neighbours8
        count_is3
        load_self
        op_and
        count_is2
        op_or
end_rule golmod

/* live8 = 3 | (N & live8 = 2) */
.macro golmod2_body
        count_neighbours8
        count_is2
        load_n
        op_and
        count_is3
        op_or
.endm

rule golmod2
        golmod2_body
end_rule golmod2

/* live8 = 3 | (NE & live8 = 2) */
rule golmod3
        count_neighbours8
        count_is2
        load_ne
        op_and
        count_is3
        op_or
end_rule golmod3

/* live8 = 3 | ((NE | SW) & live8 = 2) */
rule golmod4
        count_neighbours8
        count_is2
        load_ne
        load_sw
        op_or
        op_and
        count_is3
        op_or
end_rule golmod4

/* (SE & live8 = 3) | ((NE | SW) & live8 = 2), then golmod6 adds N and
 * golmod7 gates the whole by self. */
.macro golmod5_body
        count_neighbours8
        count_is2
        load_ne
        load_sw
        op_or
        op_and
        count_is3
        load_se
        op_and
        op_or
.endm

rule golmod5
        golmod5_body
end_rule golmod5

rule golmod6
        golmod5_body
        load_n
        op_or
end_rule golmod6

rule golmod7
        golmod5_body
        load_n
        op_or
        load_self
        op_and
end_rule golmod7

/* self | live4 = 2 */
rule block
        count_neighbours4
        count_is4
        op_not
        count_is2
        op_and
        load_self
        op_or
end_rule block

/* !(live4 = 3 | live4 = 4) & live4 = 2 is just live4 = 2; kept in this
 * form so that the three live4 rules share one shape. */
.macro noise_core
        count_neighbours4
        count_is3
        count_is4
        op_or
        op_not
        count_is2
        op_and
        load_self
        op_or
.endm

/* NE ^ (self | live4 = 2) */
rule noiseedges
        noise_core
        load_ne
        op_xor
end_rule noiseedges

/* SW ^ NE ^ (self | live4 = 2) */
rule noiseplanes
        noise_core
        load_ne
        op_xor
        load_sw
        op_xor
end_rule noiseplanes

/* Same function as golmod2, under the name engines know it by. */
rule fire
        golmod2_body
end_rule fire

/* ---- name table ------------------------------------------------------ */

/* The rules in calling order, each name NUL-terminated, an empty name
 * last.  Engines look up rule_<name> from it. */
        .section .rodata
        .globl  rulenames
        .type   rulenames, @object
rulenames:
        .asciz  "shiftleft"
        .asciz  "shifttop"
        .asciz  "shiftbot"
        .asciz  "shifttopright"
        .asciz  "strobe"
        .asciz  "gameoflife"
        .asciz  "w110"
        .asciz  "w110mod"
        .asciz  "w110mod2"
        .asciz  "w110mod3"
        .asciz  "golmod"
        .asciz  "golmod2"
        .asciz  "golmod3"
        .asciz  "golmod4"
        .asciz  "golmod5"
        .asciz  "golmod6"
        .asciz  "golmod7"
        .asciz  "block"
        .asciz  "noiseedges"
        .asciz  "noiseplanes"
        .asciz  "fire"
        .byte   0
        .size   rulenames, . - rulenames

        .section .note.GNU-stack, "", @progbits
