// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "presetlist.h"

void clean_name(const char name[20], char out[21]) {
  int i = 0;
  for (; i < 20 && name[i] != '\0'; i++) {
    // Tested on the byte itself, not with isprint(): the result must not
    // depend on the user's locale.
    unsigned char c = static_cast<unsigned char>(name[i]);
    char o;
    if (c < 0x20 || c > 0x7e || c == '{' || c == '}') o = ' ';
    else if (c == '[') o = '(';
    else if (c == ']') o = ')';
    else o = static_cast<char>(c);
    out[i] = o;
  }
  out[i] = '\0';
}

void print_presets(const SoundFontBank* bank, FILE* out) {
  char name[21];
  for (int i = 0; i + 1 < bank->preset_count; i++) {
    const PresetHeader& p = bank->presets[i];
    clean_name(p.name, name);
    fprintf(out, "%d %d %s\n", p.bank, p.preset, name);
  }
}
