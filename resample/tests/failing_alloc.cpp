// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Preloaded into a command under test: aligned_alloc(), which only the
// resampler's tables and history use, always fails, the way a machine short
// of memory refuses a large block.
#include <cerrno>
#include <cstddef>

extern "C" void* aligned_alloc(size_t, size_t) {
  errno = ENOMEM;
  return nullptr;
}
