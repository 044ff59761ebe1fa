// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Modules are compiled apart from the host and read dsp_host directly, so
// every field must sit where both sides expect it, in C and in C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "dsp_host.h"

// Read as offset and width pairs in kLayout's order, followed by the whole record's size at index
// 2 * n; its C linkage lets a C file supply it.
extern "C" const size_t dsp_host_c_layout[];

// Expands to two initialisers, offset then width, so cxx holds the same pairs as
// dsp_host_c_layout.
#define FIELD(name) offsetof(dsp_host, name), sizeof(dsp_host::name)

struct Field {
  const char* name;
  size_t offset, width;
};

// Offsets for x86-64: addresses 8 bytes, 32-bit values 4, flags 1.
static const Field kLayout[] = {
    {"dsp_memreq", 0, 8},   {"dsp_init", 8, 8},    {"dsp_step", 16, 8},       {"state", 24, 8},
    {"active", 32, 1},      {"handle", 40, 8},     {"client", 48, 8},         {"name", 56, 64},
    {"in_ports", 120, 8},   {"out_ports", 128, 8}, {"channels", 136, 4},      {"n_controls", 140, 4},
    {"n_buffers", 144, 4},  {"sample_rate", 148, 4}, {"in", 152, 8},          {"out", 160, 8},
    {"controls", 168, 8},   {"buffers", 176, 8},   {"buffer_frames", 184, 8}, {"quit", 192, 1},
};

// Stops the build itself, not just this test, when any of these offsets or the size moves.
static_assert(offsetof(dsp_host, active) == 32 && offsetof(dsp_host, name) == 56 &&
                  offsetof(dsp_host, sample_rate) == 148 && offsetof(dsp_host, quit) == 192 &&
                  sizeof(dsp_host) == 200,
              "dsp_host layout changed");

TEST(DspHostLayout, FieldsSitAtTheirOffsetsInCAndCxx) {
  const size_t cxx[] = {FIELD(dsp_memreq), FIELD(dsp_init),   FIELD(dsp_step),    FIELD(state),
                        FIELD(active),     FIELD(handle),     FIELD(client),      FIELD(name),
                        FIELD(in_ports),   FIELD(out_ports),  FIELD(channels),    FIELD(n_controls),
                        FIELD(n_buffers),  FIELD(sample_rate), FIELD(in),         FIELD(out),
                        FIELD(controls),   FIELD(buffers),    FIELD(buffer_frames), FIELD(quit)};
  // Both arrays must list fields in kLayout's order: entry 7, "name", is read at index 14 and 15,
  // expecting 56 and 64.
  const size_t n = sizeof kLayout / sizeof kLayout[0];
  for (size_t i = 0; i < n; ++i) {
    // Names the field in every failure reported inside this iteration.
    SCOPED_TRACE(kLayout[i].name);
    EXPECT_EQ(cxx[2 * i], kLayout[i].offset);
    EXPECT_EQ(cxx[2 * i + 1], kLayout[i].width);
    EXPECT_EQ(dsp_host_c_layout[2 * i], kLayout[i].offset);
    EXPECT_EQ(dsp_host_c_layout[2 * i + 1], kLayout[i].width);
  }
  // quit ends at 193, and padding to the 8-byte alignment of the pointer fields gives 200.
  EXPECT_EQ(sizeof(dsp_host), 200u);
  EXPECT_EQ(dsp_host_c_layout[2 * n], 200u);
}
