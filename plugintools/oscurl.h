// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What plugmsg and plugwatch share: an OSC URL split into its parts, and
// OSC paths built in the fixed-size buffer DSSI peers expect.
#pragma once

#include <cstddef>
#include <string>

namespace plugintools {

// The OSC path buffer holds at most this many characters plus the NUL.
constexpr std::size_t kPathBufferSize = 256;

struct OscUrl {
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
};

// Splits `url` with liblo. Returns false (and releases what was split) when
// any part is missing, which is what liblo answers for a string that is not
// an OSC URL, when the port is not a number from 1 to 65535, or when the
// path does not start with "/" (liblo hands back host and port, or what
// follows the port's digits, as the path of a URL that has none). `why`
// then says which, to follow the URL in a message ("is not an OSC URL").
bool split_url(const char* url, OscUrl* parts, const char** why);
void release_url(OscUrl* parts);

// Writes `a` followed by `b` into `out` (kPathBufferSize bytes). Returns
// false, leaving `out` empty, when the result would not fit: a path cut
// short would reach some other method.
bool join_path(char* out, const char* a, const char* b);

// Text from the network made safe to print: bytes outside printable ASCII
// become \xNN, and after `limit` characters the rest is cut and "..." shown.
std::string printable(const char* text, std::size_t limit = 80);

}  // namespace plugintools
