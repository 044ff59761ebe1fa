// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The few fields of the LADSPA and DSSI plugin descriptors that descscan
// reads, declared from the public plugin standards. Only the leading
// members are spelled out: a library's descriptor is longer, but these sit
// at the same offsets in every conforming plugin, and nothing past them is
// touched.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LadspaDescriptorHead {
  unsigned long UniqueID;
  const char* Label;
  int Properties;
  const char* Name;
} LadspaDescriptorHead;

typedef struct DssiDescriptorHead {
  int DSSI_API_Version;
  const LadspaDescriptorHead* LADSPA_Plugin;
} DssiDescriptorHead;

// The entry points a plugin library exports, looked up by these names.
typedef const LadspaDescriptorHead* (*LadspaDescriptorFunction)(unsigned long index);
typedef const DssiDescriptorHead* (*DssiDescriptorFunction)(unsigned long index);

#ifdef __cplusplus
}
#endif
