// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Calling a rule under its register convention from C++ and recording what
// it left in every register.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// General-purpose registers other than rdi, rsi and rsp, in this order.
enum { kGprCount = 13 };  // rax rbx rcx rdx rbp r8 r9 r10 r11 r12 r13 r14 r15

struct RuleCall {
  const void* rule;             // the rule's entry point
  const uint64_t* window;       // rdi on entry
  uint64_t* stack;              // rsi on entry
  uint64_t mm_in[8];            // mm0..mm7 on entry
  uint64_t gpr_in[kGprCount];   // the other general registers on entry
  uint64_t mm_out[8];           // mm0..mm7 on return
  uint64_t gpr_out[kGprCount];
  uint64_t rdi_out;
  uint64_t rsi_out;
};

// Loads the registers from `call`, calls the rule, stores them back, then
// clears the MMX state so that floating point works again.
void carules_test_call(RuleCall* call);

}

// The assembly hard-codes these offsets.
static_assert(offsetof(RuleCall, window) == 8, "layout");
static_assert(offsetof(RuleCall, stack) == 16, "layout");
static_assert(offsetof(RuleCall, mm_in) == 24, "layout");
static_assert(offsetof(RuleCall, gpr_in) == 88, "layout");
static_assert(offsetof(RuleCall, mm_out) == 192, "layout");
static_assert(offsetof(RuleCall, gpr_out) == 256, "layout");
static_assert(offsetof(RuleCall, rdi_out) == 360, "layout");
static_assert(offsetof(RuleCall, rsi_out) == 368, "layout");
