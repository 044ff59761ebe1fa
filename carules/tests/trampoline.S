// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* Test trampoline: void carules_test_call(RuleCall *call), see trampoline.h.
 * Every register a rule may see is loaded from the record, so that the
 * test can tell which ones the rule changed. */

        .intel_syntax noprefix

        .set    RULE, 0
        .set    WINDOW, 8
        .set    STACK, 16
        .set    MM_IN, 24
        .set    GPR_IN, 88
        .set    MM_OUT, 192
        .set    GPR_OUT, 256
        .set    RDI_OUT, 360
        .set    RSI_OUT, 368

        .text
        .p2align 4
        .globl  carules_test_call
        .type   carules_test_call, @function
carules_test_call:
        .cfi_startproc
        .irp    reg, rbp, rbx, r12, r13, r14, r15
        push    \reg
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset \reg, 0
        .endr
        push    rdi                     /* the record, for afterwards */
        push    qword ptr [rdi + RULE]  /* called through memory: every  */
        sub     rsp, 8                  /* general register carries a canary */
        .cfi_adjust_cfa_offset 24

        movq    mm0, [rdi + MM_IN + 0]
        movq    mm1, [rdi + MM_IN + 8]
        movq    mm2, [rdi + MM_IN + 16]
        movq    mm3, [rdi + MM_IN + 24]
        movq    mm4, [rdi + MM_IN + 32]
        movq    mm5, [rdi + MM_IN + 40]
        movq    mm6, [rdi + MM_IN + 48]
        movq    mm7, [rdi + MM_IN + 56]
        mov     rax, [rdi + GPR_IN + 0]
        mov     rbx, [rdi + GPR_IN + 8]
        mov     rcx, [rdi + GPR_IN + 16]
        mov     rdx, [rdi + GPR_IN + 24]
        mov     rbp, [rdi + GPR_IN + 32]
        mov     r8,  [rdi + GPR_IN + 40]
        mov     r9,  [rdi + GPR_IN + 48]
        mov     r10, [rdi + GPR_IN + 56]
        mov     r11, [rdi + GPR_IN + 64]
        mov     r12, [rdi + GPR_IN + 72]
        mov     r13, [rdi + GPR_IN + 80]
        mov     r14, [rdi + GPR_IN + 88]
        mov     r15, [rdi + GPR_IN + 96]
        mov     rsi, [rdi + STACK]
        mov     rdi, [rdi + WINDOW]

        call    qword ptr [rsp + 8]

        push    rdi
        .cfi_adjust_cfa_offset 8
        mov     rdi, [rsp + 24]
        pop     qword ptr [rdi + RDI_OUT]
        .cfi_adjust_cfa_offset -8
        mov     [rdi + RSI_OUT], rsi
        movq    [rdi + MM_OUT + 0], mm0
        movq    [rdi + MM_OUT + 8], mm1
        movq    [rdi + MM_OUT + 16], mm2
        movq    [rdi + MM_OUT + 24], mm3
        movq    [rdi + MM_OUT + 32], mm4
        movq    [rdi + MM_OUT + 40], mm5
        movq    [rdi + MM_OUT + 48], mm6
        movq    [rdi + MM_OUT + 56], mm7
        mov     [rdi + GPR_OUT + 0], rax
        mov     [rdi + GPR_OUT + 8], rbx
        mov     [rdi + GPR_OUT + 16], rcx
        mov     [rdi + GPR_OUT + 24], rdx
        mov     [rdi + GPR_OUT + 32], rbp
        mov     [rdi + GPR_OUT + 40], r8
        mov     [rdi + GPR_OUT + 48], r9
        mov     [rdi + GPR_OUT + 56], r10
        mov     [rdi + GPR_OUT + 64], r11
        mov     [rdi + GPR_OUT + 72], r12
        mov     [rdi + GPR_OUT + 80], r13
        mov     [rdi + GPR_OUT + 88], r14
        mov     [rdi + GPR_OUT + 96], r15
        emms

        add     rsp, 24
        .cfi_adjust_cfa_offset -24
        .irp    reg, r15, r14, r13, r12, rbx, rbp
        pop     \reg
        .cfi_adjust_cfa_offset -8
        .cfi_restore \reg
        .endr
        ret
        .cfi_endproc
        .size   carules_test_call, . - carules_test_call

        .section .note.GNU-stack, "", @progbits
