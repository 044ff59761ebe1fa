// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// "--help" and "--version" given alone, as every program of the family takes
// them (only the long forms: plugmsg's "-h" is a message of its own).
#pragma once

#include <cstdio>
#include <cstring>

// Prints the usage (to standard output) or the version line for those two
// words; true if it did, and the program then ends with status 0.
inline bool answer_help_or_version(int argc, char** argv, const char* name,
                                   void (*usage)(FILE*, const char*)) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    usage(stdout, argv[0]);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, SILLAGE_VERSION);
    return true;
  }
  return false;
}
