// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The one entry the host looks up in the bundle's library.
#include "plugins.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  using namespace sillage_lv2;
  static const LV2_Descriptor* (*const all[])() = {echoline_descriptor, grainshift_descriptor,
                                                    offsetcut_descriptor, curvemap_descriptor,
                                                    harmtrain_descriptor, warpsine_descriptor};
  return index < sizeof all / sizeof all[0] ? all[index]() : nullptr;
}
