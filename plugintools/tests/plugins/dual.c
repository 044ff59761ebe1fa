// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* A library exporting both entry points: a DSSI library as far as a DSSI
   lister is concerned. */
#include <stddef.h>
#include "plugin_abi.h"

static const LadspaDescriptorHead synth = {7, "dualsynth", 0, "Dual Synth"};
static const DssiDescriptorHead dssi = {1, &synth};

const LadspaDescriptorHead* ladspa_descriptor(unsigned long index) {
  return index == 0 ? &synth : NULL;
}
const DssiDescriptorHead* dssi_descriptor(unsigned long index) {
  return index == 0 ? &dssi : NULL;
}
