// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "oscurl.h"

#include <cstdlib>
#include <cstring>

#include <lo/lo.h>

namespace plugintools {

bool split_url(const char* url, OscUrl* parts) {
  parts->host = lo_url_get_hostname(url);
  parts->port = lo_url_get_port(url);
  parts->path = lo_url_get_path(url);
  if (parts->host && parts->port && parts->path) return true;
  release_url(parts);
  return false;
}

void release_url(OscUrl* parts) {
  std::free(parts->host);
  std::free(parts->port);
  std::free(parts->path);
  *parts = OscUrl{};
}

bool join_path(char* out, const char* a, const char* b) {
  std::size_t la = std::strlen(a), lb = std::strlen(b);
  if (la + lb >= kPathBufferSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return true;
}

}  // namespace plugintools
