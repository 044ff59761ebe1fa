// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// bankupgrade: converts a preset bank of the effects rack's older release into
// the newer, larger bank layout.
//
// Both banks are little-endian memory images of 62 fixed-size records. They
// are read and written field by field at their byte offsets, so the result
// does not depend on the host's byte order or struct packing.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const int RECORDS = 62;
// The new record is 1600 bytes larger. The old matrix at 760 holds 50 rows of 20 four-byte values
// and ends at 4760, where the table starts. The new layout leaves room for 70 rows, up to 6360, so
// every later field moves by 1600.
const size_t OLD_RECORD = 16024;
const size_t NEW_RECORD = 17624;
const size_t OLD_BANK = OLD_RECORD * RECORDS;  // 993488
const size_t NEW_BANK = NEW_RECORD * RECORDS;  // 1092688

const int NAME_SIZE = 256;
const char SUFFIX[] = "_new.fxbk";
// SUFFIX's sizeof is 10, including its zero.
const size_t EXTENSION_LENGTH = 5;  // ".fxbk"

// Offsets of the record fields (old, new).
const size_t TEXT_FIELDS[][2] = {{0, 64}, {64, 64}, {168, 128}, {296, 64},
                                 {360, 64}, {424, 64}, {504, 128}};  // offset, size
// The same offsets serve both layouts, since the text fields and these four values all lie before
// the matrix.
const size_t FLOAT1 = 488, FLOAT2 = 492, FLOAT3 = 496, INT1 = 500;
const size_t MATRIX = 760;
const size_t ROW_VALUES = 20;
const size_t OLD_ROWS = 50;
// A default record sets only the first 16 of each row's 20 values, in rows 0 to 41.
const size_t DEFAULT_ROWS = 42;
const size_t OLD_TABLE = 4760, NEW_TABLE = 6360, TABLE_SIZE = 10240;
const size_t OLD_LIST1 = 15000, NEW_LIST1 = 16600;
const size_t OLD_LIST2 = 15512, NEW_LIST2 = 17112;
const size_t LIST_VALUES = 128;

// First 16 values of parameter matrix rows 0 to 41 in a default record.
const int32_t DEFAULT_MATRIX[DEFAULT_ROWS][16] = {
    {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 0, 0, 0, 0},
    {67, 64, 35, 64, 30, 59, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 64, 50, 0, 0, 90, 40, 85, 64, 119, 0, 0, 0, 0, 0, 0},
    {64, 64, 57, 0, 0, 60, 23, 3, 62, 0, 0, 0, 0, 0, 0, 0},
    {64, 64, 36, 0, 0, 64, 110, 64, 1, 0, 0, 20, 0, 0, 0, 0},
    {84, 64, 35, 56, 40, 0, 0, 96, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 64, 0, 87, 14, 6, 0, 80, 30, 0, 1, 0, 0, 0, 0, 0},
    {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0, 0, 0, 0},
    {24, 64, 64, 75, 64, 64, 113, 64, 64, 64, 0, 0, 0, 0, 0, 0},
    {-30, 2, -6, 20, 120, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {64, 64, 80, 0, 0, 64, 20, 90, 0, 60, 0, 0, 0, 0, 0, 0},
    {64, 64, 70, 0, 0, 62, 60, 105, 25, 0, 64, 0, 0, 0, 0, 0},
    {0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 64, 50, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 64, 64, 12, 64, 0, 0, 0, 64, 64, 0, 0, 0, 0, 0, 0},
    {64, 0, 2, 7, 0, 59, 0, 127, 4, 59, 106, 75, 75, 0, 0, 0},
    {0, 0, 1, 2, 96, 20, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 64, 64, 83, 65, 15, 0, 75, 31, 68, 0, 0, 0, 0, 0, 0},
    {64, 20, 40, 0, 1, 64, 110, 40, 4, 10, 0, 64, 1, 0, 0, 0},
    {0, 64, 64, 127, 64, 0, 5841, 61, 1, 0, 69, 1, 80, 0, 0, 0},
    {-32, 0, 0, 110, 800, 10, -27, 16000, 1, 0, 24, 64, 1, 10, 0, 0},
    {-64, 0, -64, 64, 35, 1, 0, 20, 0, 40, 0, 64, 1, 0, 0, 0},
    {127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20000, 20, 0, 0, 0},
    {0, 64, 64, 56, 40, 0, 0, 0, 29, 35, 100, 0, 450, 1500, 1, 0},
    {67, 64, 35, 64, 30, 59, 0, 127, 0, 0, 0, 0, 0, 0, 0, 0},
    {-50, 20, 50, 50, 3134, 76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 10, 0, 0, 0, 600, 1200, 2000, 6000, -14, 1, 0, 0, 0, 0, 0},
    {0, 20, 14, 0, 1, 64, 110, -40, 6, 0, 0, 32, -32, 500, 100, 0},
    {0, 40, 0, 64, 80, 0, 0, 500, 2500, 5000, 0, 0, 0, 0, 0, 0},
    {67, 64, 1, 100, 0, 64, 30, 20, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 0, 1, 0, 1, 0, 64, 1, 0, 0, 64, 0, 0, 0, 0, 0},
    {16, 10, 60, 0, 0, 64, 0, 0, 10, 7, -16, 40, -3, 1, 2000, 450},
    {64, 64, 90, 64, 64, 64, 64, 0, 1, 64, 0, 0, 0, 0, 0, 0},
    {32, 6, 1, 3300, 16, 4400, 42, 20, 0, 0, 0, 0, 0, 0, 0, 0},
    {127, 64, 16000, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 64, 10, 70, 70, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {67, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {20, 100, 10, 50, 25, 120, 60, 127, 0, 90, 40, 0, 0, 0, 3, 0},
    {0, 64, 64, 200, 200, -20, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {48, 32, 0, 32, 65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {64, 0, 1, 1500, 0, 0, 60, 18, 4, 0, 0, 64, 0, 0, 0, 0},
};

// Stored as raw bit patterns and written with put32, so the float bytes come out little-endian on
// any host.
const uint32_t FLOAT_HALF = 0x3f000000u;  // 0.5f
const uint32_t FLOAT_ONE = 0x3f800000u;   // 1.0f

// Each image is about a megabyte, so both have static storage.
unsigned char old_image[OLD_BANK];
unsigned char new_image[NEW_BANK];
// read_input sets the file name, stat and flag. make_output_name and main use them afterwards.
char input_name[NAME_SIZE];
char output_name[NAME_SIZE];
bool have_input = false;
struct stat input_stat;

// Assembles the value from little-endian bytes, lowest byte first.
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Moves count 32-bit values through get32 and put32, so the data stays little-endian in both
// images.
void copy32(unsigned char* dest, const unsigned char* src, size_t count) {
  for (size_t i = 0; i < count; ++i) put32(dest + 4 * i, get32(src + 4 * i));
}

// The text up to its first zero, at most size - 1 characters, then a zero.
void copy_text(unsigned char* dest, const unsigned char* src, size_t size) {
  size_t n = 0;
  // size - 1 leaves room for the terminating zero. A 64-byte field with no zero keeps 63
  // characters, and byte 63 becomes 0.
  while (n < size - 1 && src[n] != 0) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
}

// Value v of row r goes at MATRIX + 4 * (r * 20 + v); for example, row 1, value 2 is at 760 + 88 =
// 848.
void make_default_record(unsigned char* rec) {
  std::memset(rec, 0, NEW_RECORD);
  put32(rec + FLOAT1, FLOAT_HALF);
  put32(rec + FLOAT2, FLOAT_HALF);
  put32(rec + FLOAT3, FLOAT_ONE);
  for (size_t row = 0; row < DEFAULT_ROWS; ++row)
    for (size_t v = 0; v < 16; ++v)
      put32(rec + MATRIX + 4 * (row * ROW_VALUES + v), static_cast<uint32_t>(DEFAULT_MATRIX[row][v]));
}

// Everything not carried over (two reserved areas, matrix rows 50 to 69)
// ends up zero.
void convert_record(unsigned char* rec, const unsigned char* old) {
  // Zeroing first leaves the reserved areas, matrix rows 50 to 69 and any text after a field's
  // first zero all at zero.
  std::memset(rec, 0, NEW_RECORD);
  for (const auto& field : TEXT_FIELDS) copy_text(rec + field[0], old + field[0], field[1]);
  copy32(rec + FLOAT1, old + FLOAT1, 1);
  copy32(rec + FLOAT2, old + FLOAT2, 1);
  copy32(rec + FLOAT3, old + FLOAT3, 1);
  copy32(rec + INT1, old + INT1, 1);
  copy32(rec + MATRIX, old + MATRIX, OLD_ROWS * ROW_VALUES);
  // The table is copied as raw bytes, not value by value.
  std::memcpy(rec + NEW_TABLE, old + OLD_TABLE, TABLE_SIZE);
  copy32(rec + NEW_LIST1, old + OLD_LIST1, LIST_VALUES);
  copy32(rec + NEW_LIST2, old + OLD_LIST2, LIST_VALUES);
}

void print_usage() {
  std::fprintf(stderr,
               "Usage: bankupgrade -c Bankfile\n"
               "\n"
               "  -h ,     --help \t\t\t display command-line help and exit\n"
               "  -c ,     --convert \t\t\t convert Bankfile\n"
               "\n");
}

// The format has exactly one %s, filled by name; the program then exits with status 1.
[[noreturn]] void fail(const char* format, const char* name) {
  std::fprintf(stderr, "bankupgrade: ");
  std::fprintf(stderr, format, name);
  std::fprintf(stderr, "\n");
  std::exit(1);
}

// Reads at most one old bank; a shorter file leaves the rest zero.
void read_input(const char* name) {
  // A name of at most 255 characters fits input_name with its zero, so the strcpy below stays in
  // bounds.
  if (std::strlen(name) >= static_cast<size_t>(NAME_SIZE))
    fail("file name longer than 255 characters: %s", name);
  std::strcpy(input_name, name);
  FILE* in = std::fopen(input_name, "rb");
  if (!in) {
    std::fprintf(stderr, "bankupgrade: cannot open %s: %s\n", input_name, std::strerror(errno));
    std::exit(1);
  }
  // A short file leaves the rest of the image zero, and those records convert from zeros.
  std::memset(old_image, 0, sizeof old_image);
  std::fread(old_image, 1, OLD_BANK, in);
  // Reading one more byte tells whether the file goes on past a bank, but only when the read had
  // no error.
  const bool longer = !std::ferror(in) && std::fgetc(in) != EOF;
  if (std::ferror(in)) {
    std::fprintf(stderr, "bankupgrade: error reading %s: %s\n", input_name, std::strerror(errno));
    std::exit(1);
  }
  if (longer)
    std::fprintf(stderr,
                 "bankupgrade: warning: %s is longer than a bank of %zu bytes; "
                 "only its first %zu bytes were converted, the rest was ignored\n",
                 input_name, OLD_BANK, OLD_BANK);
  // The device and inode are kept so main can refuse an output path that names this same file.
  fstat(fileno(in), &input_stat);
  std::fclose(in);
  // Each -c reads its file again, so when several are given the last one's name and contents are
  // used.
  have_input = true;
}

// The input name with its ".fxbk" (last five characters) replaced by "_new.fxbk".
void make_output_name() {
  // Example: "banks/live.fxbk" keeps "banks/live" and becomes "banks/live_new.fxbk". The extension
  // check ignores case.
  const size_t len = std::strlen(input_name);
  if (len < EXTENSION_LENGTH)
    fail("input name %s is too short: a bank file name ends in .fxbk", input_name);
  // The rule drops the last five characters as the extension: on any other
  // name it would cut into the name or its folder ("/dev/null" would give
  // "/dev_new.fxbk") and write somewhere the user never named.
  if (strcasecmp(input_name + len - EXTENSION_LENGTH, ".fxbk") != 0)
    fail("input name %s does not end in .fxbk", input_name);
  // The kept part plus the 10 bytes of SUFFIX, including its zero, must fit in 256.
  if (len - EXTENSION_LENGTH + sizeof SUFFIX > static_cast<size_t>(NAME_SIZE))
    fail("input name %s is too long for the output name (255 characters at most)", input_name);
  std::memcpy(output_name, input_name, len - EXTENSION_LENGTH);
  std::strcpy(output_name + len - EXTENSION_LENGTH, SUFFIX);
}

}  // namespace

int main(int argc, char** argv) {
  std::fprintf(stderr,
               "\nbankupgrade convert old git data bank files to the new file format and store "
               "the new ones in the home user directory.\n"
               "sillage effects-rack tools\n\n");

  // "--version" has no short letter in "c:h", so only the long form reaches case 'V'.
  static const option long_options[] = {
      {"convert", required_argument, nullptr, 'c'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  bool help = false;
  int opt;
  // Options are handled in order, and -c reads its file at once, so a read error exits before
  // --help is considered.
  while ((opt = getopt_long(argc, argv, "c:h", long_options, nullptr)) != -1) {
    switch (opt) {
      case 'c': read_input(optarg); break;
      case 'h': help = true; break;
      case 'V': std::printf("bankupgrade %s\n", SILLAGE_VERSION); return 0;
      default: break;  // getopt has said what it did not understand
    }
  }
  if (help) {
    print_usage();
    return 0;
  }
  // This check comes after --help, so --help alone still prints usage. A run with fewer than two
  // arguments gets only the hint and exits 0.
  if (argc < 3) {
    std::fprintf(stderr, "Try 'bankupgrade --help' for usage options.\n");
    return 0;
  }
  if (!have_input) {
    std::fprintf(stderr, "bankupgrade: no bank file given (-c)\n"
                         "Try 'bankupgrade --help' for usage options.\n");
    return 1;
  }

  std::printf("converting: %s\n\n", input_name);
  // Fails and exits before anything is written if the name has no .fxbk or is too long.
  make_output_name();
  std::printf("generating %s\n", output_name);

  // Every record starts as a default, and the loop below then overwrites records 1 to 60.
  for (int k = 0; k < RECORDS; ++k) make_default_record(new_image + k * NEW_RECORD);
  // Records 0 and 61 of the old bank are not used and stay default.
  for (int k = 1; k < RECORDS - 1; ++k)
    convert_record(new_image + k * NEW_RECORD, old_image + k * OLD_RECORD);

  std::printf("saving %s\n\n", output_name);
  // Flushing puts the progress lines out before the file is written or an error is printed.
  std::fflush(stdout);
  struct stat out_stat;
  // A matching device and inode means the output path names the input file itself, for example
  // through a link. A failed stat means no file is there yet.
  if (stat(output_name, &out_stat) == 0 && out_stat.st_dev == input_stat.st_dev &&
      out_stat.st_ino == input_stat.st_ino)
    fail("output file %s would replace the input", output_name);
  FILE* out = std::fopen(output_name, "wb");
  if (!out) {
    std::fprintf(stderr, "bankupgrade: cannot create %s: %s\n", output_name, std::strerror(errno));
    return 1;
  }
  const size_t written = std::fwrite(new_image, 1, NEW_BANK, out);
  // fclose is checked too, since buffered data can fail to write only when the stream is closed.
  if (std::fclose(out) != 0 || written != NEW_BANK) {
    std::remove(output_name);  // a cut-off bank would load as garbage
    fail("error writing %s; nothing was saved", output_name);
  }
  return 0;
}
