// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// octetreal: packs a list of four byte values, least significant first,
// into the 32-bit IEEE 754 float whose bit pattern they form.
#include "sillage_pd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

t_class* octetreal_class;

struct t_octetreal {
  t_object x_obj;
  t_outlet* out;
};

// Checks one element and reports the first fault; true when it is a byte.
// A whole number outside the 32-bit range cannot be truncated to an int
// without undefined behaviour, so the range test is made on the float.
bool byte_at(const t_atom* a, int k, uint32_t* byte) {
  if (a->a_type != A_FLOAT) {
    post("octetreal_list: list element %d is not a float", k);
    return false;
  }
  const double v = a->a_w.w_float;
  if (!std::isfinite(v) || v != std::trunc(v)) {
    post("octetreal_list: list element %d is not an integer", k);
    return false;
  }
  if (v < 0 || v > 255) {
    post("octetreal_list: list element %d is not an integer on [0..255]", k);
    return false;
  }
  *byte = static_cast<uint32_t>(v);
  return true;
}

void octetreal_list(t_octetreal* x, t_symbol* s, int argc, t_atom* argv) {
  // Input with no selector at all is refused like any other non-list.
  if (!s || !s->s_name || strncmp(s->s_name, "list", 4) != 0) {
    post("octetreal_list: not a list of floats");
    return;
  }
  if (argc != 4) {
    post("octetreal_list: need 4 floats");
    return;
  }
  uint32_t word = 0;
  for (int k = 0; k < 4; k++) {
    uint32_t byte;
    if (!byte_at(&argv[k], k, &byte)) return;
    word |= byte << (8 * k);
  }
  float f;
  memcpy(&f, &word, sizeof f);  // NaN and infinity patterns go out as they are
  outlet_float(x->out, f);
}

void* octetreal_new(void) {
  t_octetreal* x = reinterpret_cast<t_octetreal*>(pd_new(octetreal_class));
  x->out = outlet_new(&x->x_obj, &s_float);
  return x;
}

void octetreal_free(t_octetreal*) {}

}  // namespace

SILLAGE_PD_SETUP octetreal_setup(void) {
  octetreal_class = class_new(gensym("octetreal"), SILLAGE_NEWMETHOD(octetreal_new),
                              SILLAGE_METHOD(octetreal_free), sizeof(t_octetreal), 0, A_NULL);
  class_addlist(octetreal_class, SILLAGE_METHOD(octetreal_list));
}
