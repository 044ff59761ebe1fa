// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Preloaded into a command under test: read() on the file named by
// FAIL_READ_PATH fails with EIO once FAIL_READ_AFTER bytes have been read
// from it, the way a failing disk or a dropped network mount behaves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  using read_fn = ssize_t (*)(int, void*, size_t);
  static read_fn real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
  static long long delivered = 0;

  const char* target = getenv("FAIL_READ_PATH");
  if (target) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (strcmp(path, target) == 0) {
        const long long limit = atoll(getenv("FAIL_READ_AFTER") ? getenv("FAIL_READ_AFTER") : "0");
        if (delivered >= limit) {
          errno = EIO;
          return -1;
        }
        const ssize_t got = real_read(fd, buf, count);
        if (got > 0) delivered += got;
        return got;
      }
    }
  }
  return real_read(fd, buf, count);
}
