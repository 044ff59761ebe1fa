// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Writes the fuzzing seed corpus: small banks from the test builder, whole
// and in the shapes that reach the reader's less travelled paths.
#include <cstdio>
#include <string>

#include "sfbuilder.h"

using namespace sfbuild;

// Writes one seed file as dir/name; an unopenable path is reported and skipped, so the remaining
// seeds are still written.
static void put(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_seeds folder\n");
    return 2;
  }
  const std::string dir = argv[1];
  Bank b;
  b.sample_bytes = 16;
  // The brackets and braces reach clean_name, which lists this name as "Kit (Std)  x ".
  b.presets = {{"Piano", 0, 0}, {"Kit [Std] {x}", 0, 128}};
  b.instruments = {"Hammer", "Skin"};
  b.samples = {"C4", "Snare"};
  put(dir, "bank", b.file());

  Bank empty;
  empty.sample_bytes = 0;
  empty.presets.clear();
  put(dir, "terminal-only", empty.file());

  Bank v1 = b;
  // With major 1, version1() holds, so snam and 16-byte shdr records are parsed; both chunks give
  // two samples, so sample_counts_agree passes.
  v1.major = 1;
  v1.minor = 0;
  put(dir, "version1", riff("sfbk", v1.info() +
                                        list("sdta", chunk("snam", name20("a") + name20("b")) +
                                                         chunk("smpl", std::string(8, '\1'))) +
                                        list("pdta", chunk("shdr", shdr1(4, 8, 5, 7) + shdr1(0, 4, 1, 3)))));
  // A non-LIST chunk and a list of unknown type before INFO reach the skipping paths at levels 0
  // and 1.
  put(dir, "junk-lists", riff("sfbk", chunk("JUNK", "ab") + list("abcd", "") + b.info()));
  std::string whole = b.file();
  // Keeps the "pgen" tag and two of its four size bytes, so the 8-byte header read fails mid-walk.
  put(dir, "cut", whole.substr(0, whole.find("pgen") + 6));
  // The form type is not sfbk, so load_soundfont returns -1.
  put(dir, "wave", riff("WAVE", chunk("fmt ", std::string(16, '\0'))));
  return 0;
}
