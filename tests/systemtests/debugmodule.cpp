// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "debugmodule.h"

#include <cstdarg>
#include <cstdio>

// The receive test never sets a level, so the default must let its level-5
// reports through; 6 is also the default of the `verbose` option.
DebugModule m_debugModule(6);

DebugModule::DebugModule(short level) : m_level(level) {}

void DebugModule::print(short level, const char *file, const char *function, unsigned int line,
                        const char *format, ...) const {
  if (level > m_level) return;
  // One lock around prefix and text, so a line is never split by another writer.
  flockfile(stderr);
  fprintf(stderr, "[%d] %s:%u %s(): ", level, file, line, function);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  funlockfile(stderr);
}
