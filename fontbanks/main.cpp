// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// fontbanks: lists the presets of a SoundFont 2 bank, one per line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "presetlist.h"
#include "soundfont.h"

static const char kUsage[] = "usage: fontbanks soundfont\n";

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 1;
  }
  // A bank really named "--help" is still reachable as ./--help.
  if (strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    fputs("Lists the presets of a SoundFont 2 bank, one per line: bank, preset, name.\n"
          "  --help     show this text\n"
          "  --version  show the version\n", stdout);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    puts("fontbanks " SILLAGE_VERSION);
    return 0;
  }
  FILE* fp = fopen(argv[1], "rb");
  if (!fp) {
    int err = errno;
    fputs("can't open soundfont file\n", stderr);
    fprintf(stderr, "%s: %s\n", argv[1], strerror(err));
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
