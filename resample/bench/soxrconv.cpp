// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Reference converter for the benchmark: libsoxr's high-quality preset (or,
// with vhq, its very-high-quality one, whose noise floor is nearer ours),
// file to file through libsndfile, single-threaded like fsconv.
//   soxrconv <in> <out> <conversion output rate> <rate written to the file> [float] [vhq]
#include <sndfile.h>
#include <soxr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: soxrconv in out out_rate file_rate [float] [vhq]\n");
    return 2;
  }
  bool as_float = false, vhq = false;
  for (int i = 5; i < argc; ++i) {
    if (!std::strcmp(argv[i], "float")) as_float = true;
    else if (!std::strcmp(argv[i], "vhq")) vhq = true;
    else return std::fprintf(stderr, "soxrconv: unknown word %s\n", argv[i]), 2;
  }
  SF_INFO ii{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &ii);
  if (!in) return std::fprintf(stderr, "cannot open %s\n", argv[1]), 1;
  const double out_rate = std::atof(argv[3]);
  SF_INFO oi{};
  oi.samplerate = std::atoi(argv[4]);
  oi.channels = ii.channels;
  oi.format = SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &oi);
  if (!out) return std::fprintf(stderr, "cannot create %s\n", argv[2]), 1;

  soxr_error_t err;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(vhq ? SOXR_VHQ : SOXR_HQ, 0);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_t s = soxr_create(ii.samplerate, out_rate, ii.channels, &err, &io, &q, &rt);
  if (!s) return std::fprintf(stderr, "soxr: %s\n", err), 1;

  const size_t block = 16384;
  std::vector<float> ib(block * ii.channels), ob(2 * block * ii.channels + 64);
  const size_t olen = ob.size() / ii.channels;
  for (;;) {
    const sf_count_t n = sf_readf_float(in, ib.data(), block);
    size_t done = 0;
    err = soxr_process(s, n > 0 ? ib.data() : nullptr, n > 0 ? size_t(n) : 0, nullptr,
                       ob.data(), olen, &done);
    if (err) return std::fprintf(stderr, "soxr: %s\n", err), 1;
    sf_writef_float(out, ob.data(), done);
    if (n <= 0 && done == 0) break;
  }
  soxr_delete(s);
  sf_close(in);
  sf_close(out);
  return 0;
}
