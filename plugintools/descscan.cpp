// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// descscan: lists the DSSI plugins, and the LADSPA-only ones, in the
// folders named by DSSI_PATH. Every file there is loaded and asked for its
// descriptors; the libraries on DSSI_PATH are trusted, as any host trusts
// them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include "plugin_abi.h"
#include "longoptions.h"

namespace {

const char kDefaultPath[] = "/usr/local/lib/dssi:/usr/lib/dssi";

bool verbose = false;
std::set<std::string> seen_libraries;  // file names loaded so far (verbose mode)

void usage(FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s [-v|--verbose]\n"
               "Scan the directories listed in environment variable DSSI_PATH, and list\n"
               "the DSSI plugins found therein.  Optional arguments:\n"
               "  -v, --verbose    describe the scan and error conditions more verbosely.\n",
               argv0);
}

// A descriptor is the library's own data; a null string would be undefined
// behaviour in printf, so it is shown as such instead.
const char* text(const char* s) { return s ? s : "(null)"; }

bool is_libtool_archive(const char* name) {
  std::size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 3, ".la") == 0;
}

// Lists one loaded library; returns true when it is a DSSI library.
bool list_library(void* handle, const std::string& path) {
  auto dssi = reinterpret_cast<DssiDescriptorFunction>(dlsym(handle, "dssi_descriptor"));
  auto ladspa = reinterpret_cast<LadspaDescriptorFunction>(dlsym(handle, "ladspa_descriptor"));
  unsigned long count = 0;
  if (dssi) {
    std::printf("%s\n", path.c_str());
    for (const DssiDescriptorHead* d; (d = dssi(count)) != nullptr; ++count) {
      const LadspaDescriptorHead* l = d->LADSPA_Plugin;
      if (l)
        std::printf("\t%-16s  %s\n", text(l->Label), text(l->Name));
      else
        std::printf("\t%-16s  %s\n", text(nullptr), text(nullptr));
    }
  } else if (ladspa) {
    std::printf("%s (LADSPA-only)\n", path.c_str());
    for (const LadspaDescriptorHead* l; (l = ladspa(count)) != nullptr; ++count)
      std::printf("\t%-16s  (%lu) %s\n", text(l->Label), l->UniqueID, text(l->Name));
  } else {
    if (verbose)
      std::printf("-- warning: shared object '%s' is neither a LADSPA nor DSSI plugin\n",
                  path.c_str());
    return false;
  }
  if (count == 0 && verbose) std::printf("-- odd ... no plugins found within this shared object\n");
  return dssi != nullptr;
}

void scan_directory(std::string dir) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (verbose) std::printf("-- warning: couldn't open DSSI_PATH directory element '%s'\n", dir.c_str());
    return;
  }
  if (verbose) std::printf("-- scanning directory %s\n", dir.c_str());

  int dssi_libraries = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (verbose)
        std::printf("-- warning: couldn't stat file '%s': %s\n", path.c_str(), std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    // The loader would wait for ever on a FIFO and may block on a device:
    // only regular files (links followed) are libraries.
    if (!S_ISREG(st.st_mode)) {
      if (verbose) std::printf("-- warning: '%s' is not a regular file, skipped\n", path.c_str());
      continue;
    }

    // A library may print from its initialisers: keep our lines in order.
    std::fflush(stdout);
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
      const char* why = dlerror();
      if (!is_libtool_archive(e->d_name) && verbose)
        std::printf("-- warning: couldn't dlopen file '%s': %s\n", path.c_str(), text(why));
      continue;
    }
    if (verbose && !seen_libraries.insert(e->d_name).second)
      std::printf("-- warning: shared library '%s' appears more than once on DSSI_PATH\n", e->d_name);
    if (list_library(handle, path)) ++dssi_libraries;
    std::fflush(stdout);
    dlclose(handle);
  }
  closedir(d);
  if (verbose && dssi_libraries == 0)
    std::printf("-- odd ... no DSSI plugins were found in this directory\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv, "descscan", usage)) return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      usage(stderr, argv[0]);
      return 1;
    }
  }

  const char* list = std::getenv("DSSI_PATH");
  if (!list) {
    std::fprintf(stderr, "warning: DSSI_PATH not set, defaulting to '%s'\n", kDefaultPath);
    list = kDefaultPath;
  }

  // Empty elements vanish: "::/opt/dssi:" names one folder.
  std::string all(list);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) scan_directory(all.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
