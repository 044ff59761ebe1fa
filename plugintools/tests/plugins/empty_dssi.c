// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* A DSSI library that holds no plugin. */
#include <stddef.h>
#include "plugin_abi.h"

const DssiDescriptorHead* dssi_descriptor(unsigned long index) {
  (void)index;
  return NULL;
}
