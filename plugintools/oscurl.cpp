// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "oscurl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lo/lo.h>

namespace plugintools {

namespace {

// Accepts only a non-empty run of ASCII digits from 1 to 65535. Checking after each digit keeps
// long input from overflowing, so "99999999" fails at its fifth digit and "0" fails at the end.
bool is_port_number(const char* text) {
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > 65535) return false;
  }
  return *text != '\0' && value >= 1;
}

}  // namespace

bool split_url(const char* url, OscUrl* parts, const char** why) {
  parts->host = lo_url_get_hostname(url);
  parts->port = lo_url_get_port(url);
  parts->path = lo_url_get_path(url);
  if (!parts->host || !parts->port || !parts->path)
    *why = "is not an OSC URL";
  else if (!is_port_number(parts->port))
    *why = "has no port from 1 to 65535";
  else if (parts->path[0] != '/')
    *why = "has no OSC path (after the port it must go on with '/')";
  else
    return true;
  // On failure every part is freed here, so the caller has nothing to release.
  release_url(parts);
  return false;
}

// Resetting the fields to null after freeing makes a second call harmless, since free ignores
// null.
void release_url(OscUrl* parts) {
  std::free(parts->host);
  std::free(parts->port);
  std::free(parts->path);
  *parts = OscUrl{};
}

bool join_path(char* out, const char* a, const char* b) {
  std::size_t la = std::strlen(a), lb = std::strlen(b);
  // One byte is kept for the NUL, so 255 characters fit and 256 do not.
  if (la + lb >= kPathBufferSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return true;
}

std::string printable(const char* text, std::size_t limit) {
  if (!text) return "(null)";
  std::string out;
  std::size_t chars = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    char piece[8];
    if (*c >= 0x20 && *c < 0x7f && *c != '\\')
      std::snprintf(piece, sizeof piece, "%c", *c);
    else
      std::snprintf(piece, sizeof piece, "\\x%02x", *c);
    const std::size_t width = std::strlen(piece);
    // The limit counts printed characters, and an escape costs four of them. With limit 80 and 78
    // plain characters already out, a following \x00 is cut and "..." is added instead.
    if (chars + width > limit) return out + "...";
    out += piece;
    chars += width;
  }
  return out;
}

}  // namespace plugintools
