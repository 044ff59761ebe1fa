// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* void carules_bench_run(const void *rule, const uint64_t *field,
 *                        size_t calls, uint64_t *out, uint64_t *stack_top)
 * Calls `rule` on the windows at field, field + 2, field + 4, ... (each call
 * advances the next two rows), storing each result as an engine would.
 * The data stack is reset before every call instead of popped. */

        .intel_syntax noprefix
        .text
        .p2align 4
        .globl  carules_bench_run
        .type   carules_bench_run, @function
carules_bench_run:
        .cfi_startproc
        sub     rsp, 8
        .cfi_adjust_cfa_offset 8
        mov     rax, rdi
        mov     rdi, rsi
        pcmpeqd mm3, mm3
        pxor    mm0, mm0
        test    rdx, rdx
        jz      2f
1:
        mov     rsi, r8
        call    rax
        movq    [rcx], mm0
        add     rcx, 8
        add     rdi, 16
        dec     rdx
        jnz     1b
2:
        emms
        add     rsp, 8
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   carules_bench_run, . - carules_bench_run

        .section .note.GNU-stack, "", @progbits
