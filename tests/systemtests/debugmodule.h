// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The logging layer of the FireWire tests: one global module with a level;
// messages at or below the level go to standard error with a short prefix.
#pragma once

class DebugModule {
 public:
  explicit DebugModule(short level);

  void setLevel(short level) { m_level = level; }
  short getLevel() const { return m_level; }

  // `format` is printf-style and ends with its own newline.
  void print(short level, const char *file, const char *function, unsigned int line,
             const char *format, ...) const __attribute__((format(printf, 6, 7)));

 private:
  short m_level;
};

extern DebugModule m_debugModule;
