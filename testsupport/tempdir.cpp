// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <ftw.h>
#include <unistd.h>

namespace testsupport {

// Uses TMPDIR, or /tmp when it is unset or empty. mkdtemp fills in the six X characters in place,
// so templ then holds the created path.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/sillage-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

// Walks depth first so entries go before their directory. FTW_PHYS removes links themselves rather
// than their targets.
TempDir::~TempDir() {
  nftw(path_.c_str(),
       [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
       16, FTW_DEPTH | FTW_PHYS);
}

// lstat reports a dangling link as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& contents) {
  // Truncates earlier contents; binary mode writes the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace testsupport
