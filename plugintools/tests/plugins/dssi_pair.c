// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* A DSSI library with two plugins, labels "a" and "bb". */
#include <stddef.h>
#include "plugin_abi.h"

static const LadspaDescriptorHead ladspa[2] = {
    {101, "a", 0, "Plugin A"},
    {102, "bb", 0, "Plugin BB"},
};
static const DssiDescriptorHead dssi[2] = {{1, &ladspa[0]}, {1, &ladspa[1]}};

const DssiDescriptorHead* dssi_descriptor(unsigned long index) {
  return index < 2 ? &dssi[index] : NULL;
}
