// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// irconvert: turns a reverb impulse response into the effects rack's ".rvb"
// text file: one point per lobe between zero crossings, thinned to 1500.
#include <getopt.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int NAME_SIZE = 128;   // file names: at most 127 characters
const int BLOCK_FRAMES = 128;
const int POINT_LINES = 1500;

char input_name[NAME_SIZE];
char output_name[NAME_SIZE];
SNDFILE* input = nullptr;
SF_INFO input_info;

void print_usage() {
  std::fprintf(stderr,
               "Usage: irconvert -i [Input File] [-o] [Output File]\n"
               "\n"
               "  -h ,     --help \t\t\t display command-line help and exit\n"
               "  -i ,     --input \t\t\t Input File\n"
               "  -o ,     --output \t\t\t Output File\n"
               "\n");
}

[[noreturn]] void fail(const char* format, const char* name) {
  std::fprintf(stderr, "irconvert: ");
  std::fprintf(stderr, format, name);
  std::fprintf(stderr, "\n");
  std::exit(1);
}

// Copies a name into a fixed buffer, refusing what would not fit.
void copy_name(char* dest, const char* name) {
  if (std::strlen(name) >= static_cast<size_t>(NAME_SIZE))
    fail("file name longer than 127 characters: %s", name);
  std::strcpy(dest, name);
}

void open_input(const char* name) {
  copy_name(input_name, name);
  if (input) sf_close(input);
  input_info = SF_INFO{};
  input = sf_open(input_name, SFM_READ, &input_info);
  if (!input) {
    std::fprintf(stderr, "irconvert: cannot open input file %s: %s\n", input_name,
                 sf_strerror(nullptr));
    std::exit(1);
  }
}

// The default output is the input name with its last four characters
// (normally ".wav") replaced by ".rvb".
void default_output_name() {
  const size_t len = std::strlen(input_name);
  if (len < 4)
    fail("input name %s is too short to derive the output name from; give one with -o",
         input_name);
  // A cut reaching into the folder part ("ir/hall" would give "ir.rvb" one
  // folder up) would write where the user never named.
  if (std::memchr(input_name + len - 4, '/', 4))
    fail("input name %s has no extension to replace; give the output name with -o", input_name);
  std::memcpy(output_name, input_name, len - 4);
  std::strcpy(output_name + len - 4, ".rvb");
  // Nor may the cut leave a name that is empty ("irs/hall" gives a hidden
  // "irs/.rvb") or ends in a dot ("room.aiff" gives "room..rvb"): the
  // extension was not four characters long.
  const char* slash = std::strrchr(input_name, '/');
  const size_t base_start = slash ? static_cast<size_t>(slash - input_name) + 1 : 0;
  if (len - 4 <= base_start || input_name[len - 5] == '.') {
    std::fprintf(stderr,
                 "irconvert: input name %s has no four-character extension to replace (the output would be %s); "
                 "give the output name with -o\n",
                 input_name, output_name);
    std::exit(1);
  }
}

// Opening the output for writing empties it, so it must not be the input.
bool output_is_input() {
  struct stat in_st, out_st;
  return stat(input_name, &in_st) == 0 && stat(output_name, &out_st) == 0 &&
         in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  std::fprintf(stderr,
               "\nirconvert convert Reverb IR wav files to the Stompvault file format.\n"
               "sillage effects-rack tools\n\n");

  static const option long_options[] = {
      {"input", required_argument, nullptr, 'i'},
      {"output", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  bool help = false;
  int opt;
  while ((opt = getopt_long(argc, argv, "i:o:h", long_options, nullptr)) != -1) {
    switch (opt) {
      case 'i': open_input(optarg); break;
      case 'o': copy_name(output_name, optarg); break;
      case 'h': help = true; break;
      case 'V': std::printf("irconvert %s\n", SILLAGE_VERSION); return 0;
      default: break;  // getopt has said what it did not understand
    }
  }
  if (help) {
    print_usage();
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "Try 'irconvert --help' for usage options.\n");
    return 0;
  }
  if (!input) {
    std::fprintf(stderr, "irconvert: no input file given (-i)\n"
                         "Try 'irconvert --help' for usage options.\n");
    return 1;
  }

  const sf_count_t frames = input_info.frames;
  const int channels = input_info.channels;
  const size_t capacity = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  float* point_time = static_cast<float*>(std::calloc(capacity ? capacity : 1, sizeof(float)));
  float* point_value = static_cast<float*>(std::calloc(capacity ? capacity : 1, sizeof(float)));
  float* block = static_cast<float*>(
      std::calloc(static_cast<size_t>(BLOCK_FRAMES) * channels, sizeof(float)));
  if (!point_time || !point_value || !block)
    fail("not enough memory for %s", input_name);

  if (!output_name[0]) default_output_name();
  if (output_is_input()) fail("output file %s would replace the input", output_name);
  FILE* out = std::fopen(output_name, "w");
  if (!out) {
    std::fprintf(stderr, "irconvert: cannot create output file %s: %s\n", output_name,
                 std::strerror(errno));
    return 1;
  }
  std::fprintf(out, "%s\n", input_name);
  sf_seek(input, 0, SEEK_SET);

  // One point per lobe: the time of the crossing that ends it and the sum of
  // its samples. A stereo frame counts as the mean of its two channels.
  const int step = channels == 2 ? 2 : 1;
  const float dt = 1.0f / input_info.samplerate;
  float prev = 0.0f, sum = 0.0f, t = 0.0f;
  size_t point_count = 0;
  sf_count_t got;
  while ((got = sf_readf_float(input, block, BLOCK_FRAMES)) > 0) {
    const sf_count_t floats = got * channels;
    for (sf_count_t j = 0; j < floats; j += step) {
      const float s = step == 2 ? (block[j] + block[j + 1]) * 0.5f : block[j];
      sum = sum + s;
      if (prev * s < 0.0f && point_count < capacity) {
        point_value[point_count] = sum;
        point_time[point_count] = t;
        ++point_count;
        sum = 0.0f;
      }
      t = t + dt;
      prev = s;
    }
  }
  const bool read_failed = sf_error(input) != SF_ERR_NO_ERROR;
  sf_close(input);
  if (read_failed) {
    std::fclose(out);
    std::remove(output_name);
    fail("error reading input file %s", input_name);
  }

  float incr = static_cast<float>(POINT_LINES) / static_cast<float>(point_count);
  std::printf("incr: %f\n", incr);
  if (point_count < static_cast<size_t>(POINT_LINES)) incr = 1.0f;
  // An empty response has no lobes in no frames: 0, not the NaN of 0 / 0,
  // which would leave the reverb file unreadable.
  const float compression =
      frames > 0 ? static_cast<float>(point_count) * 100.0f / static_cast<float>(frames) : 0.0f;
  std::printf("Compression: %3.2f%%\n", compression);
  const float quality = compression * incr;
  std::printf("Quality : %3.2f%%\n", quality);
  std::fprintf(out, "%f,%f\n", compression, quality);
  std::fprintf(out, "%d\n", POINT_LINES);

  // Thinning: the start is dense, then come bursts of neighbouring lobes whose
  // size shrinks with `spread`; rand() is left unseeded so that one input
  // always gives the same file.
  int written = 0;
  float cursor = 0.0f;
  float limit = 25.0f;
  double spread = 10.0;
  const size_t positions = point_count > static_cast<size_t>(POINT_LINES) ? point_count : POINT_LINES;
  for (size_t i = 0; i < positions; ++i) {
    cursor = cursor + incr;
    if (cursor > static_cast<float>(written)) {
      for (size_t k = 0; static_cast<float>(k) <= limit; ++k) {
        if (written >= POINT_LINES) continue;
        const size_t p = i + k;
        const float time = p < point_count ? point_time[p] : 0.0f;
        const float value = p < point_count ? point_value[p] : 0.0f;
        std::fprintf(out, "%f,%f\n", time, value);
        ++written;
      }
      const float r = static_cast<float>(std::rand()) * (1.0f / 2147483648.0f);
      limit = static_cast<float>(static_cast<long>(static_cast<double>(r) * spread));
      spread = spread * 0.99;
    }
  }

  const bool write_failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || write_failed) {
    std::remove(output_name);
    fail("error writing output file %s", output_name);
  }
  std::free(point_time);
  std::free(point_value);
  std::free(block);
  return 0;
}
