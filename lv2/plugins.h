// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The descriptors of the bundle's plugins, one per source file.
#pragma once

#include <lv2/core/lv2.h>

namespace sillage_lv2 {

const LV2_Descriptor* offsetcut_descriptor();
const LV2_Descriptor* grainshift_descriptor();
const LV2_Descriptor* warpsine_descriptor();
const LV2_Descriptor* echoline_descriptor();
const LV2_Descriptor* curvemap_descriptor();
const LV2_Descriptor* harmtrain_descriptor();

}  // namespace sillage_lv2
