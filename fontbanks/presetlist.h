// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The preset listing: one line "bank preset name" per preset.
#pragma once

#include <cstdio>

#include "soundfont.h"

// Copies a 20-byte name field up to its first zero byte into `out`, cleaned
// for programs that read the listing: bytes outside printable ASCII and
// braces become spaces, brackets become parentheses.
void clean_name(const char name[20], char out[21]);

// Prints every preset but the last record, which closes the list in a bank.
void print_presets(const SoundFontBank* bank, FILE* out);
