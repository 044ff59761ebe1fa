// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// libFuzzer target: the reader and the listing on arbitrary bytes.
#include <cstdint>
#include <cstdio>

#include "presetlist.h"
#include "soundfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The messages and the listing are produced in full but thrown away.
  static FILE* sink = fopen("/dev/null", "w");
  soundfont_messages = sink;
  FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!fp) return 0;  // fmemopen refuses an empty buffer
  SoundFontBank bank;
  if (load_soundfont(&bank, fp) == 0) print_presets(&bank, sink);
  fclose(fp);
  free_soundfont(&bank);
  return 0;
}
