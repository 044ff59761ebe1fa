// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* A LADSPA-only library with one plugin. */
#include <stddef.h>
#include "plugin_abi.h"

static const LadspaDescriptorHead gain = {4242, "gain", 0, "Test Gain"};

const LadspaDescriptorHead* ladspa_descriptor(unsigned long index) {
  return index == 0 ? &gain : NULL;
}
