// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// fontbanks: lists the presets of a SoundFont 2 bank, one per line.
#include <cstdio>

#include "presetlist.h"
#include "soundfont.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: fontbanks soundfont\n", stderr);
    return 1;
  }
  FILE* fp = fopen(argv[1], "rb");
  if (!fp) {
    fputs("can't open soundfont file\n", stderr);
    return 1;
  }
  SoundFontBank bank;
  int rc = load_soundfont(&bank, fp);
  fclose(fp);
  if (rc == -2) {  // out of memory: the reader has said so
    free_soundfont(&bank);
    return 1;
  }
  if (rc != 0) {
    fputs("fail to read soundfont file\n", stderr);
    free_soundfont(&bank);
    return 1;
  }
  print_presets(&bank, stdout);
  free_soundfont(&bank);
  // A listing cut short (a full disk, a closed pipe) must not pass for a whole one.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("can't write preset list\n", stderr);
    return 1;
  }
  return 0;
}
