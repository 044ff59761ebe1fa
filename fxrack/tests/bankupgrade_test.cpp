// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// bankupgrade: the old and new record layouts at their offsets, the default
// record, the name rule and the refused inputs, on banks built by the tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "tempdir.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Each bank holds 62 records, so OLD_BANK is 62 × 16024 and NEW_BANK is 62 × 17624; a new record
// is 1600 bytes longer, which is exactly the 20 extra matrix rows of 20 four-byte values.
const size_t OLD_RECORD = 16024, NEW_RECORD = 17624;
const size_t OLD_BANK = 993488, NEW_BANK = 1092688;

// The converter runs with the temporary folder as its working directory, so the relative bank
// names in each test resolve inside it; only the failed-write test passes a size limit.
RunResult bankupgrade(const std::vector<std::string>& args, const TempDir& dir, long fsize_limit = -1) {
  std::vector<std::string> argv{testsupport::bin_path("bankupgrade")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.cwd = dir.path();
  opts.fsize_limit = fsize_limit;
  return testsupport::run(argv, opts);
}

// Stores v little-endian, lowest byte first: 0x3f100000 becomes the bytes 00 00 10 3f at at, at+1,
// at+2, at+3.
void put32(std::string& image, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) image[at + b] = static_cast<char>(v >> (8 * b));
}

uint32_t get32(const std::string& image, size_t at) {
  uint32_t v = 0;
  // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the
  // higher bits.
  for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(static_cast<unsigned char>(image[at + b])) << (8 * b);
  return v;
}

// Offset of the first byte where two images differ, -1 if they are equal;
// large images are compared this way so that a failure prints one number.
long first_difference(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // When one image is a prefix of the other, the difference is reported at the shorter length.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

void put_text(std::string& image, size_t at, const std::string& text) {
  // Replacing text.size() bytes with text.size() bytes overwrites in place, so the image keeps its
  // bank size.
  image.replace(at, text.size(), text);
}

// A text field of the new bank, up to its zero, checking that only zeros follow.
std::string text_at(const std::string& image, size_t at, size_t size) {
  const std::string field = image.substr(at, size);
  const size_t end = field.find('\0');
  // The two expectations report a bad field but still return its text, so one broken field does
  // not hide the others.
  EXPECT_NE(std::string::npos, end) << "field at " << at << " has no zero";
  EXPECT_EQ(std::string(size - end, '\0'), field.substr(end)) << "field at " << at;
  return field.substr(0, end);
}

// Old record k holds values that tell the record and the field apart; the
// areas that are not carried over are filled with 0xee.
std::string old_bank() {
  // Record k starts at k × OLD_RECORD; 0xee marks bytes that the converter must not carry over,
  // since the new bank expects zeros there.
  std::string image(OLD_BANK, '\xee');
  for (size_t k = 0; k < 62; ++k) {
    const size_t r = k * OLD_RECORD;
    const std::string id = std::to_string(k);
    // Each of the seven text fields is zeroed over 64 bytes and then given a name such as
    // "text168/5", which tells apart both the field and the record.
    for (size_t at : {0, 64, 168, 296, 360, 424, 504}) {
      image.replace(r + at, 64, 64, '\0');
      put_text(image, r + at, "text" + std::to_string(at) + "/" + id);
    }
    // The four words at 488 to 503 must arrive bit for bit; the fourth is a negative integer, not
    // a float.
    put32(image, r + 488, 0x3f100000u + k);  // floats, copied as bits
    put32(image, r + 492, 0x40200000u + k);
    put32(image, r + 496, 0xc0400000u + k);
    put32(image, r + 500, static_cast<uint32_t>(-7 - static_cast<int>(k)));
    // Old matrix: 50 rows of 20 values from 760 to 4760, each value k × 100000 + index, so a
    // misplaced value shows its record and row.
    for (size_t v = 0; v < 50 * 20; ++v) put32(image, r + 760 + 4 * v, static_cast<uint32_t>(k * 100000 + v));
    // A 10240-byte block from 4760 to 15000 whose bytes depend on k.
    for (size_t b = 0; b < 10240; ++b) image[r + 4760 + b] = static_cast<char>(b * 7 + k);
    // 256 words from 15000 up to 16024, the end of the old record.
    for (size_t v = 0; v < 256; ++v) put32(image, r + 15000 + 4 * v, static_cast<uint32_t>(k * 1000 + v));
  }
  return image;
}

uint32_t matrix(const std::string& image, size_t k, size_t row, size_t value) {
  // New matrix: row row holds values at 760 + 4 × (row × 20 + value); 70 rows end at 6360.
  return get32(image, k * NEW_RECORD + 760 + 4 * (row * 20 + value));
}

// Records 0 and 61 are not converted from the old bank; the tests expect these fixed defaults in
// them.
void expect_default_record(const std::string& image, size_t k) {
  const size_t r = k * NEW_RECORD;
  EXPECT_EQ(0x3f000000u, get32(image, r + 488)) << k;  // 0.5
  EXPECT_EQ(0x3f000000u, get32(image, r + 492)) << k;  // 0.5
  EXPECT_EQ(0x3f800000u, get32(image, r + 496)) << k;  // 1.0
  // A few rows of the defaults table, signs and large values included.
  const struct { size_t row; std::vector<int32_t> values; } rows[] = {
      {0, {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 0, 0, 0, 0}},
      {9, {-30, 2, -6, 20, 120, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {20, {0, 64, 64, 127, 64, 0, 5841, 61, 1, 0, 69, 1, 80, 0, 0, 0}},
      {32, {16, 10, 60, 0, 0, 64, 0, 0, 10, 7, -16, 40, -3, 1, 2000, 450}},
      {41, {64, 0, 1, 1500, 0, 0, 60, 18, 4, 0, 0, 64, 0, 0, 0, 0}},
  };
  // Only the first 16 values of each listed row are compared with the table; the zero checks below
  // cover the rest.
  for (const auto& row : rows)
    for (size_t v = 0; v < 16; ++v)
      EXPECT_EQ(static_cast<uint32_t>(row.values[v]), matrix(image, k, row.row, v)) << k << " row " << row.row;
  // Everything else is zero: values 17 to 20 of every row, rows 42 to 69,
  // and all bytes outside the floats and the matrix.
  for (size_t row = 0; row < 70; ++row)
    for (size_t v = row < 42 ? 16 : 0; v < 20; ++v) ASSERT_EQ(0u, matrix(image, k, row, v)) << k << " row " << row;
  // Bytes 0 to 487, where the text fields sit, are all zero in a default record.
  EXPECT_EQ(-1, first_difference(std::string(488, '\0'), image.substr(r, 488))) << k;
  // The range from 500 to 760 starts at the fourth float word, so that word is zero in the
  // defaults.
  EXPECT_EQ(-1, first_difference(std::string(260, '\0'), image.substr(r + 500, 260))) << k;
  // Everything after the 70-row matrix up to the record end is zero.
  EXPECT_EQ(-1, first_difference(std::string(NEW_RECORD - 6360, '\0'), image.substr(r + 6360, NEW_RECORD - 6360))) << k;
}

}  // namespace

TEST(Bankupgrade, ConvertsEveryFieldOfRecords1To60) {
  TempDir dir;
  const std::string old = old_bank();
  write_file(dir.file("live.fxbk"), old);
  const RunResult r = bankupgrade({"-c", "live.fxbk"}, dir);
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("converting: live.fxbk\n\ngenerating live_new.fxbk\nsaving live_new.fxbk\n\n", r.out);
  EXPECT_EQ(0u, r.err.find("\nbankupgrade convert old git data bank files to the new file format "
                           "and store the new ones in the home user directory.\n"));

  const std::string image = read_file(dir.file("live_new.fxbk"));
  ASSERT_EQ(NEW_BANK, image.size());
  // The converter only reads the input bank; it must be unchanged afterwards.
  EXPECT_EQ(-1, first_difference(old, read_file(dir.file("live.fxbk"))));
  expect_default_record(image, 0);
  expect_default_record(image, 61);
  for (size_t k = 1; k <= 60; ++k) {
    const size_t r = k * NEW_RECORD, o = k * OLD_RECORD;
    const std::string id = std::to_string(k);
    // Pairs of offset and size in the new record; the fields at 168 and 504 grow to 128 bytes but
    // keep their old offsets.
    const size_t texts[][2] = {{0, 64}, {64, 64}, {168, 128}, {296, 64}, {360, 64}, {424, 64}, {504, 128}};
    for (const auto& t : texts) EXPECT_EQ("text" + std::to_string(t[0]) + "/" + id, text_at(image, r + t[0], t[1]));
    // The gap between the second field's end at 128 and the third field at 168 must be zero, not
    // the 0xee filler of the old bank.
    EXPECT_EQ(-1, first_difference(std::string(40, '\0'), image.substr(r + 128, 40))) << k;
    EXPECT_EQ(-1, first_difference(std::string(128, '\0'), image.substr(r + 632, 128))) << k;
    // The four words are copied as bytes, so float bit patterns and the negative integer survive
    // unchanged.
    EXPECT_EQ(-1, first_difference(old.substr(o + 488, 16), image.substr(r + 488, 16))) << k;
    // Rows 0 to 49 carry the old values (42 to 49 too); rows 50 to 69 are zero.
    for (size_t row = 0; row < 70; ++row)
      for (size_t v = 0; v < 20; ++v)
        ASSERT_EQ(row < 50 ? k * 100000 + row * 20 + v : 0u, matrix(image, k, row, v)) << k << " row " << row;
    // The block moves from 4760 to 6360, shifted by the 1600 bytes the matrix grew.
    EXPECT_EQ(-1, first_difference(old.substr(o + 4760, 10240), image.substr(r + 6360, 10240))) << k;
    // The last 1024 bytes move by the same 1600 bytes, from 15000 to 16600.
    EXPECT_EQ(-1, first_difference(old.substr(o + 15000, 1024), image.substr(r + 16600, 1024))) << k;
  }
}

TEST(Bankupgrade, TextFieldsAreCutAtTheirZeroOrSizeLessOne) {
  TempDir dir;
  std::string old(OLD_BANK, '\0');
  const size_t r = 5 * OLD_RECORD;
  // The old bank is zero-filled here, so the name fills bytes 0 to 69 and spills 6 'N's into the
  // field at 64.
  put_text(old, r, std::string(70, 'N'));           // a 70-character name runs into field 2
  put_text(old, r + 168, std::string("abc\0xyz", 7));  // bytes after the zero are dropped
  put_text(old, r + 504, std::string(128, 'T'));
  write_file(dir.file("names.fxbk"), old);
  ASSERT_EQ(0, bankupgrade({"-c", "names.fxbk"}, dir).exit_status);
  const std::string image = read_file(dir.file("names_new.fxbk"));
  const size_t n = 5 * NEW_RECORD;
  // A field with no zero within its size keeps size − 1 characters: 63 of the 64 bytes, plus the
  // terminating zero.
  EXPECT_EQ(std::string(63, 'N'), text_at(image, n, 64));
  EXPECT_EQ(std::string(6, 'N'), text_at(image, n + 64, 64));
  EXPECT_EQ("abc", text_at(image, n + 168, 128));
  EXPECT_EQ(std::string(127, 'T'), text_at(image, n + 504, 128));
}

// Whatever size the input has, at most one old bank is read; what is
// missing counts as zeros.
TEST(Bankupgrade, InputShorterOrLongerThanABank) {
  const std::string bank = old_bank();
  struct Case {
    const char* name;
    std::string input;
    size_t zero_from;  // old-bank offset from which the converted records see zeros
    bool warned;
  } cases[] = {
      {"empty", "", 0, false},
      {"short", bank.substr(0, 2 * OLD_RECORD + 100), 2 * OLD_RECORD + 100, false},
      {"longer", bank + std::string(3 * OLD_RECORD, '\x55'), OLD_BANK, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("in.fxbk"), c.input);
    const RunResult r = bankupgrade({"-c", "in.fxbk"}, dir);
    EXPECT_EQ(0, r.exit_status) << c.name << r.err;
    EXPECT_EQ(c.warned, r.err.find("warning: in.fxbk is longer than a bank") != std::string::npos)
        << c.name << r.err;
    const std::string image = read_file(dir.file("in_new.fxbk"));
    ASSERT_EQ(NEW_BANK, image.size()) << c.name;
    expect_default_record(image, 0);
    expect_default_record(image, 61);
    // The old bank as the converter sees it: the input up to zero_from, then zeros to the full
    // bank size; the empty case is all zeros.
    std::string seen = bank.substr(0, c.zero_from);
    seen.resize(OLD_BANK, '\0');
    for (size_t k = 1; k <= 60; ++k) {
      const std::string o = seen.substr(k * OLD_RECORD, OLD_RECORD);
      const size_t n = k * NEW_RECORD;
      ASSERT_EQ(-1, first_difference(o.substr(488, 16), image.substr(n + 488, 16))) << c.name << " record " << k;
      ASSERT_EQ(-1, first_difference(o.substr(760, 4000), image.substr(n + 760, 4000))) << c.name << " record " << k;
      // The 1600 bytes of the new rows 50 to 69 stay zero even when the old bank is complete.
      ASSERT_EQ(-1, first_difference(std::string(1600, '\0'), image.substr(n + 4760, 1600))) << c.name << " record " << k;
      // The rest of the old record from 4760 (11264 bytes) must equal the rest of the new one from
      // 6360, which is also 11264 bytes.
      ASSERT_EQ(-1, first_difference(o.substr(4760), image.substr(n + 6360, NEW_RECORD - 6360))) << c.name << " record " << k;
    }
  }
}

TEST(Bankupgrade, CommandLinesRefusedOrAnswered) {
  // The name itself has 252 characters, so it passes the 255-character limit that the
  // 256-character 'c' case exceeds; only the derived output name is too long.
  const std::string long_name = std::string(247, 'b') + ".fxbk";  // output would need 256 bytes
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-h"}, 0, "Usage: bankupgrade -c Bankfile\n\n"
                  "  -h ,     --help \t\t\t display command-line help and exit\n"
                  "  -c ,     --convert \t\t\t convert Bankfile\n\n"},
      {{}, 0, "Try 'bankupgrade --help' for usage options.\n"},
      {{"old.fxbk"}, 0, "Try 'bankupgrade --help' for usage options.\n"},
      {{"old.fxbk", "x"}, 1, "no bank file given (-c)"},
      {{"-c", "missing.fxbk"}, 1, "cannot open missing.fxbk"},
      {{"-c", "folder.fxbk"}, 1, "error reading folder.fxbk"},
      {{"-c", "a.fx"}, 1, "too short"},
      {{"-c", "old.bank"}, 1, "does not end in .fxbk"},
      {{"-c", long_name}, 1, "too long"},
      {{"-c", std::string(256, 'c')}, 1, "longer than 255 characters"},
      {{"-c", "blocked.fxbk"}, 1, "cannot create blocked_new.fxbk"},
      {{"-c", "self.fxbk"}, 1, "would replace the input"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // These fixtures are 1000 bytes of 0x11, not banks, so no case may reach a successful
    // conversion.
    for (const std::string& name : {std::string("old.fxbk"), std::string("a.fx"), std::string("old.bank"), long_name,
                                    std::string("blocked.fxbk"), std::string("self.fxbk")})
      write_file(dir.file(name), std::string(1000, '\x11'));
    // A folder named like a bank opens, but reading it fails.
    ASSERT_EQ(0, mkdir(dir.file("folder.fxbk").c_str(), 0755));
    // A folder already standing where the output goes makes creating the output fail.
    ASSERT_EQ(0, mkdir(dir.file("blocked_new.fxbk").c_str(), 0755));
    // self_new.fxbk is a link to the input, so writing the output would empty the input itself.
    ASSERT_EQ(0, symlink("self.fxbk", dir.file("self_new.fxbk").c_str()));
    // The label is cut to 20 characters so that the long names do not flood failure messages.
    const std::string label = c.args.empty() ? "(none)" : c.args.back().substr(0, 20);

    const RunResult r = bankupgrade(c.args, dir);
    EXPECT_EQ(c.status, r.exit_status) << label << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << label << r.err;
    // In every case the linked input must keep its content.
    EXPECT_EQ(-1, first_difference(std::string(1000, '\x11'), read_file(dir.file("self.fxbk")))) << label;
    EXPECT_FALSE(file_exists(dir.file("old_new.fxbk"))) << label;
    EXPECT_FALSE(file_exists(dir.file("a_new.fxbk"))) << label;
  }
}

TEST(Bankupgrade, FailedWriteIsReportedAndLeavesNoFile) {
  TempDir dir;
  write_file(dir.file("big.fxbk"), old_bank());
  // 500000 bytes is less than NEW_BANK (1092688), so writing stops partway and the partial file
  // must be removed.
  const RunResult r = bankupgrade({"-c", "big.fxbk"}, dir, 500000);
  EXPECT_EQ(1, r.exit_status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("error writing big_new.fxbk")) << r.err;
  EXPECT_FALSE(file_exists(dir.file("big_new.fxbk")));
}
