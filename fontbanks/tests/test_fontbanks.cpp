// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// fontbanks: the lister run as a program on generated banks, and the reader
// called directly where the listing does not show what it built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "presetlist.h"
#include "process.h"
#include "sfbuilder.h"
#include "soundfont.h"
#include "tempdir.h"

using namespace sfbuild;
using testsupport::RunResult;

namespace {

// Each call writes the bytes into its own TempDir and runs the lister on that path. The result
// carries the exit status, stdout and stderr for the test to compare whole.
RunResult list_file(const std::string& bytes) {
  testsupport::TempDir dir;
  std::string path = dir.file("bank.sf2");
  testsupport::write_file(path, bytes);
  return testsupport::run({testsupport::bin_path("fontbanks"), path});
}

// The same bank read through a pipe, where the reader can neither seek nor
// know the file's length.
RunResult list_pipe(const std::string& bytes) {
  // The bytes become the child's standard input, and "/dev/stdin" makes the lister open that input
  // as if it were the bank file.
  testsupport::RunOptions opts;
  opts.stdin_text = bytes;
  return testsupport::run({testsupport::bin_path("fontbanks"), "/dev/stdin"}, opts);
}

// A default Bank with one instrument and one sample. With gens_per_preset at 2, each preset's
// generators are one key range and then an instrument. The lister prints these presets as "0 0
// Piano" and "0 48 Strings": bank first, then preset.
Bank two_presets() {
  Bank b;
  b.presets = {{"Piano", 0, 0}, {"Strings", 48, 0}};
  return b;
}

// A bank with its "pdta" sub-chunks changed: `edit` gets them by tag.
template <typename Edit>
std::string edited_bank(const Bank& b, Edit edit) {
  // The parts are edited in place and reassembled. riff_size is recomputed from the edited
  // lengths, so the RIFF size stays consistent with the new "pdta". Unlike Bank::file, the sample
  // data here is zeros.
  auto parts = b.pdta_parts();
  edit(parts);
  std::string i = b.info(), p = Bank::assemble("pdta", parts);
  return chunk_header("RIFF", b.riff_size(i.size(), p.size())) + "sfbk" + i + b.sdta_head() +
         std::string(b.sample_bytes, '\0') + p;
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// Returns a reference so a test can assign or append to a chunk body in place. A tag that is not
// there throws, so a mistyped tag fails the test instead of silently editing nothing.
std::string& part(Parts& parts, const char* tag) {
  for (auto& p : parts)
    if (p.first == tag) return p.second;
  throw std::runtime_error(std::string("no part ") + tag);
}

// Removes only the first part with this tag and returns at once, since erase invalidates the
// loop's iterator. A missing tag leaves the parts unchanged.
void drop(Parts& parts, const char* tag) {
  for (auto it = parts.begin(); it != parts.end(); ++it)
    if (it->first == tag) {
      parts.erase(it);
      return;
    }
}

// ---------------------------------------------------------------- listing

struct ListingCase {
  // Used both by PrintTo and as the generated test name, so it must stay a valid gtest name:
  // letters, digits and underscores.
  const char* label;
  std::vector<Preset> presets;
  // The whole expected stdout: one line per preset, as bank, preset number, cleaned name. The
  // terminal record is never listed.
  const char* expected;
};

// Lets gtest show the case label in failure messages instead of dumping the struct's bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class Listing : public ::testing::TestWithParam<ListingCase> {};

// Every listing case must succeed quietly: exit 0, exact stdout, empty stderr.
TEST_P(Listing, PrintsCleanedLines) {
  Bank b;
  b.presets = GetParam().presets;
  RunResult r = list_file(b.file());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, GetParam().expected);
  EXPECT_EQ(r.err, "");
}

// Cleaning examples traced from the cases. In "Kit [Std] {x}", '[' and ']' become '(' and ')' and
// each brace becomes a space, giving "Kit (Std)  x ". In "Bass\tA\xe9\x7f\x1bB", the tab and the
// three bytes 0xe9, 0x7f and 0x1b each become a space, giving "Bass A   B".
INSTANTIATE_TEST_SUITE_P(
    Fontbanks, Listing,
    ::testing::Values(
        ListingCase{"TwoPresets", {{"Piano", 0, 0}, {"Strings", 48, 0}}, "0 0 Piano\n0 48 Strings\n"},
        ListingCase{"BracketsAndBraces", {{"Kit [Std] {x}", 0, 0}}, "0 0 Kit (Std)  x \n"},
        ListingCase{"ControlAndHighBytes", {{"Bass\tA\xe9\x7f\x1b" "B", 3, 1}}, "1 3 Bass A   B\n"},
        // the preset number follows the name field directly: it must not leak in
        ListingCase{"TwentyCharactersNoZero", {{"ABCDEFGHIJKLMNOPQRST", 65, 0}},
                    "0 65 ABCDEFGHIJKLMNOPQRST\n"},
        ListingCase{"StopsAtFirstZero", {{std::string("Pad\0junk", 8), 1, 2}}, "2 1 Pad\n"},
        ListingCase{"EmptyName", {{"", 7, 0}}, "0 7 \n"},
        ListingCase{"UnsignedNumbers", {{"Drums", 0, 128}, {"Last", 65535, 65535}},
                    "128 0 Drums\n65535 65535 Last\n"},
        ListingCase{"OnlyTerminalRecord", {}, ""}),
    [](const ::testing::TestParamInfo<ListingCase>& i) { return std::string(i.param.label); });

// The same bank as the file case must give identical output when read from a pipe.
TEST(Fontbanks, ListsTheSameThroughAPipe) {
  Bank b = two_presets();
  b.sample_bytes = 300000;  // skipped by reading when the input cannot seek
  RunResult r = list_pipe(b.file());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "0 0 Piano\n0 48 Strings\n");
  EXPECT_EQ(r.err, "");
}

// Writing to /dev/full always fails with no space left. exec replaces the shell, so the exit
// status seen is the lister's own. The binary and bank path arrive as $0 and $1, so nothing needs
// quoting inside the command string.
TEST(Fontbanks, WriteErrorIsNotSuccess) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("bank.sf2"), two_presets().file());
  RunResult r = testsupport::run(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", testsupport::bin_path("fontbanks"),
       dir.file("bank.sf2")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "can't write preset list\n");
}

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* label;
  std::string bytes;
  int exit_status;
  const char* err;
  const char* out;
};

// Each case is a label, the file bytes, the expected exit status, stderr and stdout. Several
// malformed banks still exit 0 and list what they could read.
std::vector<FailureCase> failure_cases() {
  Bank two = two_presets();
  Bank three;
  three.presets = {{"A", 0, 0}, {"B", 1, 0}, {"C", 2, 0}};
  three.gens_per_preset = 1;  // pbag gen indices 0 1 2 3, pgen 4 records
  // info and rest are kept as strings so cases can splice a bad chunk before, between or after the
  // good parts.
  const std::string info = two.info();
  const std::string rest = two.sdta_head() + std::string(two.sample_bytes, '\0') + two.pdta();
  // Wraps a body in a RIFF chunk of form "sfbk", sizing the header from the body.
  auto sfbk = [](const std::string& body) { return riff("sfbk", body); };

  Bank v1 = two;
  v1.major = 1;
  v1.minor = 0;
  std::string v1_samples = sfbk(
      v1.info() + list("sdta", chunk("snam", name20("s1") + name20("s2")) + chunk("smpl", "")) +
      list("pdta", chunk("shdr", shdr1(1, 2, 1, 2) + shdr1(3, 4, 3, 4) + shdr1(5, 6, 5, 6))));

  return {
      {"WaveFile", riff("WAVE", chunk("fmt ", std::string(16, '\1'))), 1,
       "*** not a SoundFont file\nfail to read soundfont file\n", ""},
      {"TextFile", "hello, world\n", 1, "*** not a RIFF file\nfail to read soundfont file\n", ""},
      {"EmptyFile", "", 1, "*** not a RIFF file\nfail to read soundfont file\n", ""},
      {"RiffHeaderOnly", chunk_header("RIFF", 4), 1,
       "*** not a SoundFont file\nfail to read soundfont file\n", ""},
      {"LevelZeroChunk", sfbk(chunk("JUNK", "abcdef") + info + rest), 0,
       "*** illegal id in level 0: JUNK    6\n", "0 0 Piano\n0 48 Strings\n"},
      // control bytes of a tag are not written to the terminal
      {"LevelZeroControlBytes", sfbk(chunk("\x1b[2J", "") + info + rest), 0,
       "*** illegal id in level 0: ?[2J    0\n", "0 0 Piano\n0 48 Strings\n"},
      {"LevelOneList", sfbk(list("abcd", "xyz") + info + rest), 0,
       "*** illegal id in level 1: abcd\n", "0 0 Piano\n0 48 Strings\n"},
      {"SnamInVersion2", sfbk(info + list("sdta", chunk("snam", name20("x"))) + two.pdta()), 0,
       "*** version 2 has obsolete format??\n", "0 0 Piano\n0 48 Strings\n"},
      {"SampleCountsDisagree", v1_samples, 0,
       "*** different # of samples ?? (2 : 3)\n*** illegal bags / gens\n", ""},
      {"NoPdta", sfbk(info + two.sdta_head() + std::string(two.sample_bytes, '\0')), 0,
       "*** illegal bags / gens\n", ""},
      {"MissingPgen",
       edited_bank(two, [](Parts& p) { drop(p, "pgen"); }), 0,
       "*** illegal bags / gens\n", "0 0 Piano\n0 48 Strings\n"},
      {"DecreasingBagIndex",
       edited_bank(three, [](Parts& p) {
         // B starts at bag 2 but C starts at bag 1, so B's layer count is 1 - 2 = -1. Only that
         // message appears, and all three names are still listed.
         part(p, "phdr") = phdr("A", 0, 0, 0) + phdr("B", 1, 0, 2) + phdr("C", 2, 0, 1) +
                           phdr("EOP", 0, 0, 3);
       }),
       0, "illegal layer numbers -1\n", "0 0 A\n0 1 B\n0 2 C\n"},
      {"DecreasingGeneratorIndex",
       edited_bank(three, [](Parts& p) { part(p, "pbag") = bag(0) + bag(2) + bag(1) + bag(3); }), 0,
       "illegal list numbers -1\n", "0 0 A\n0 1 B\n0 2 C\n"},
      {"BagIndexPastList",
       edited_bank(three, [](Parts& p) {
         // three has four pbag records (three presets with one generator each, plus the terminal
         // bag). An EOP index of 9 is reported as "illegal bag index 9 (4 bags)".
         part(p, "phdr") = phdr("A", 0, 0, 0) + phdr("B", 1, 0, 1) + phdr("C", 2, 0, 2) +
                           phdr("EOP", 0, 0, 9);
       }),
       0, "illegal bag index 9 (4 bags)\n", "0 0 A\n0 1 B\n0 2 C\n"},
      {"GeneratorIndexPastList",
       edited_bank(three, [](Parts& p) { part(p, "pbag") = bag(0) + bag(1) + bag(2) + bag(50); }), 0,
       "illegal generator index 50 (4 generators)\n", "0 0 A\n0 1 B\n0 2 C\n"},
      {"InstrumentBagPastList",
       edited_bank(three, [](Parts& p) { part(p, "inst") = inst("I", 0) + inst("EOI", 40000); }), 0,
       "illegal bag index 40000 (2 bags)\n", "0 0 A\n0 1 B\n0 2 C\n"},
      // crafted sizes end the walk; what was read before stays
      {"NegativeSubchunkSize",
       sfbk(info + list("pdta", chunk("phdr", phdr("A", 0, 0, 0) + phdr("EOP", 0, 0, 1)) +
                                    chunk_header("pbag", 0xffffffffu) + bag(0) + bag(1))),
       0, "*** illegal chunk size: pbag -1\n*** illegal bags / gens\n", "0 0 A\n"},
      {"SubchunkOverrunsList",
       sfbk(info + list("pdta", chunk("phdr", phdr("A", 0, 0, 0) + phdr("EOP", 0, 0, 1)) +
                                    chunk_header("pbag", 400) + bag(0) + bag(1))),
       0, "*** chunk pbag (400 bytes) overruns its list\n*** illegal bags / gens\n", "0 0 A\n"},
      {"HeaderOverrunsList",
       sfbk(info + list("pdta", chunk("phdr", phdr("A", 0, 0, 0) + phdr("EOP", 0, 0, 1)) + "xyz") +
            std::string(5, '\0')),
       0, "*** chunk xyz? (0 bytes) overruns its list\n*** illegal bags / gens\n", "0 0 A\n"},
      {"SubchunkPastEndOfFile",
       sfbk(info) + chunk_header("LIST", 0x7ffffff0) + "pdta" + chunk_header("phdr", 0x7fffff00) +
           phdr("A", 0, 0, 0),
       0, "*** chunk phdr runs past the end of the file\n*** illegal bags / gens\n", ""},
      {"NegativeTopLevelSize", sfbk(info + chunk_header("JUNK", 0x80000000u) + rest), 0,
       "*** illegal id in level 0: JUNK -2147483648\n*** illegal chunk size: JUNK -2147483648\n"
       "*** illegal bags / gens\n",
       ""},
      {"ListTooShortForType", sfbk(info + chunk_header("LIST", 2) + rest), 0,
       "*** illegal chunk size: LIST 2\n*** illegal bags / gens\n", ""},
  };
}

// Same role as the ListingCase PrintTo: failures name the case by its label.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

// term_signal must be 0 so a crash by signal can never pass, even if the other fields happened to
// match.
TEST_P(Failures, ReportsAndExits) {
  RunResult r = list_file(GetParam().bytes);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_status, GetParam().exit_status);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, GetParam().out);
}

// failure_cases() runs once when the suite is instantiated, and the lambda names each test after
// its label.
INSTANTIATE_TEST_SUITE_P(
    Fontbanks, Failures, ::testing::ValuesIn(failure_cases()),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.label); });

// With no file argument, the usage line goes to stderr, exit is 1 and nothing goes to stdout.
TEST(Fontbanks, CommandLineErrors) {
  RunResult r = testsupport::run({testsupport::bin_path("fontbanks")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "usage: fontbanks soundfont\n");
  EXPECT_EQ(r.out, "");

  // The fixed line, then which file and why.
  r = testsupport::run({testsupport::bin_path("fontbanks"), "/nonexistent/bank.sf2"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "can't open soundfont file\n/nonexistent/bank.sf2: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

// The help text goes to stdout with exit 0. The rfind at position 0 checks only that it starts
// with the usage line, so more help may follow.
TEST(Fontbanks, HelpAndVersion) {
  RunResult r = testsupport::run({testsupport::bin_path("fontbanks"), "--help"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind("usage: fontbanks soundfont\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  r = testsupport::run({testsupport::bin_path("fontbanks"), "--version"});
  EXPECT_EQ(r.exit_status, 0);
  // SILLAGE_VERSION is a string literal macro, joined here to the surrounding literals at compile
  // time.
  EXPECT_EQ(r.out, "fontbanks " SILLAGE_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

// A file cut off inside "pdta" lists the presets read before the cut, whether
// the reader can see the file's length (a file) or not (a pipe).
TEST(Fontbanks, CutOffInsidePdta) {
  Bank b;
  b.presets = {{"One", 1, 0}, {"Two", 2, 0}, {"Three", 3, 0}};
  const std::string whole = b.file();
  // find returns the first occurrence. None of these preset, instrument, sample or bank names
  // contains a chunk tag, and the sample bytes are 0x11, so each offset is the tag itself.
  const size_t phdr = whole.find("phdr"), pbag = whole.find("pbag"), pgen = whole.find("pgen");
  // Expected stderr and stdout at four cut points. 8 + 50 bytes past "phdr" leaves the header and
  // one 38-byte record plus part of the next. Cutting at "pbag" leaves phdr whole but no pbag
  // header, so only the bags/gens message appears. pgen + 10 leaves two bytes of its first
  // generator. Three bytes before the end falls in the terminal sample header, after the lists are
  // complete.
  struct Cut {
    size_t at;
    const char* err;
    const char* out;
  } cuts[] = {
      {phdr + 8 + 50, "*** chunk phdr runs past the end of the file\n*** illegal bags / gens\n", ""},
      {pbag, "*** illegal bags / gens\n", "0 1 One\n0 2 Two\n0 3 Three\n"},
      {pgen + 10, "*** chunk pgen runs past the end of the file\n*** illegal bags / gens\n",
       "0 1 One\n0 2 Two\n0 3 Three\n"},
      {whole.size() - 3, "*** chunk shdr runs past the end of the file\n",
       "0 1 One\n0 2 Two\n0 3 Three\n"},
  };
  for (const Cut& c : cuts) {
    // Each cut is read both ways, since without a known length the reader can only discover the
    // cut by running out of input.
    for (bool pipe : {false, true}) {
      SCOPED_TRACE("cut at " + std::to_string(c.at) + (pipe ? " through a pipe" : " in a file"));
      RunResult r = pipe ? list_pipe(whole.substr(0, c.at)) : list_file(whole.substr(0, c.at));
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// Memory running out is reported, not a crash. Only the sample-free sizes of
// a real file can make the reader allocate, so the bank is a sparse file with
// a 1.5 GB preset chunk, read under a 200 MB address-space limit.
TEST(Fontbanks, OutOfMemory) {
#ifdef FONTBANKS_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  testsupport::TempDir dir;
  // A phdr record is 38 bytes (20-byte name, three 16-bit fields, three 32-bit fields). Dividing
  // and multiplying by 38 rounds the size down to whole records: 1499999992 bytes.
  const uint32_t phdr_size = 1500000000u / 38 * 38;
  // The file holds no INFO or sdta, only a pdta list whose phdr header claims the huge size.
  std::string head = riff("sfbk", "") + chunk_header("LIST", 4 + 8 + phdr_size) + "pdta" +
                     chunk_header("phdr", phdr_size);
  testsupport::write_file(dir.file("huge.sf2"), head);
  // truncate extends the file with a hole up to the declared length. The size then agrees with the
  // file's length without 1.5 GB being written, so the reader goes on to allocate.
  ASSERT_EQ(truncate(dir.file("huge.sf2").c_str(), static_cast<off_t>(head.size() + phdr_size)), 0);
  // prlimit caps the lister's address space at 200 MB, which the 1.5 GB allocation cannot fit.
  RunResult r = testsupport::run(
      {"prlimit", "--as=200000000", testsupport::bin_path("fontbanks"), dir.file("huge.sf2")});
  EXPECT_EQ(r.exit_status, 1);
  // Only the fixed prefix and the "!!\n" ending are checked, because the size printed between them
  // is not pinned.
  EXPECT_EQ(r.err.rfind("can't malloc buffer for size ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 3), "!!\n") << r.err;
  EXPECT_EQ(r.out, "");
}

// A crafted bank of 16 MB (two million bags and generators, headers that
// alternately span 65535 bags: see overlapping_bank) must be listed in memory
// of the order of its size, not with a copy of the lists per header (it once
// took 388 MB): it runs under an address-space limit of three times its size
// plus the program's own.
TEST(Fontbanks, CraftedBankStaysWithinAFewTimesItsSize) {
#ifdef FONTBANKS_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  const int headers = 256;
  // Two million 4-byte bags and 4-byte generators make about 16 MB of pdta.
  const std::string bytes = overlapping_bank(2000000, headers);
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("crafted.sf2"), bytes);
  // Three times the file plus 48 MiB (48 << 20 = 50331648 bytes) for the program itself.
  const size_t limit = 3 * bytes.size() + (48u << 20);
  RunResult r = testsupport::run(
      {"prlimit", "--as=" + std::to_string(limit), testsupport::bin_path("fontbanks"), dir.file("crafted.sf2")});
  // Only the last 2000 characters of stderr are shown on failure, since the crafted bank can
  // produce many messages.
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  // One listed line per crafted header; EOP is not listed, so exactly 256 newlines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), headers);
  EXPECT_EQ(r.err.find("can't malloc"), std::string::npos);
}

// ---------------------------------------------------------------- reader

struct Loaded {
  // Runs the reader in process on bytes in memory, capturing everything it reports into messages.
  SoundFontBank bank;
  int rc;
  std::string messages;
  explicit Loaded(const std::string& bytes) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* msgs = open_memstream(&buf, &len);
    // soundfont_messages is the global stream the reader reports to. It is reset before msgs is
    // closed so nothing writes to a closed stream.
    soundfont_messages = msgs;
    // fmemopen takes a non-const buffer, hence the const_cast. The stream is opened for reading
    // only.
    FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    rc = load_soundfont(&bank, fp);
    fclose(fp);
    soundfont_messages = nullptr;
    fclose(msgs);
    // open_memstream sets buf and len only once the stream is flushed or closed, so the copy must
    // come after the fclose.
    messages.assign(buf, len);
    // The memstream buffer is allocated by the library and owned by the caller.
    free(buf);
  }
  ~Loaded() { free_soundfont(&bank); }
};

// A layer's generators, looked up in the list of its kind.
std::vector<std::pair<int, int>> layer_gens(const Generator* list, const Layer& l) {
  // A Layer is a start index and a count into the shared generator array of its kind. The pairs
  // are (operator, amount) for direct comparison.
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < l.count; i++) v.push_back({list[l.start + i].oper, list[l.start + i].amount});
  return v;
}

using Gens = std::vector<std::pair<int, int>>;

TEST(Reader, FillsTheBank) {
  Bank b;
  b.presets = {{"Piano", 0, 0}, {"Organ", 16, 0}};
  b.gens_per_preset = 3;
  b.instruments = {"Hammer", "Pipe"};
  b.samples = {"C4", "C5"};
  b.sample_bytes = 1000;
  b.minor = 4;
  const std::string bytes = b.file();
  Loaded l(bytes);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.messages, "");
  const SoundFontBank& s = l.bank;
  EXPECT_EQ(s.version_major, 2);
  EXPECT_EQ(s.version_minor, 4);
  ASSERT_NE(s.bank_name, nullptr);
  EXPECT_STREQ(s.bank_name, "sillage test bank");
  // The RIFF header (8) plus form "sfbk" (4) is 12 bytes. The INFO list header (8) plus its type
  // (4) is another 12, so the INFO body starts at byte 24.
  EXPECT_EQ(s.info_position, 12 + 12);
  // info_size counts only the body, without the 12 bytes of LIST header and type.
  EXPECT_EQ(s.info_size, static_cast<int>(b.info().size()) - 12);
  // The sample data starts just after the 8-byte "smpl" header.
  EXPECT_EQ(s.sample_data_position, static_cast<int64_t>(bytes.find("smpl")) + 8);
  EXPECT_EQ(s.sample_data_size, 1000);

  ASSERT_EQ(s.preset_count, 3);  // the terminal record is kept
  EXPECT_EQ(s.presets[1].preset, 16);
  ASSERT_EQ(s.presets[1].layer_count, 1);
  // With three generators per preset, preset 1 gets key range 0, key range 1, and then instrument
  // 1 % 2 = 1.
  EXPECT_EQ(layer_gens(s.preset_gens, s.presets[1].layers[0]), (Gens{{43, 0}, {43, 1}, {41, 1}}));
  // The terminal record is kept but has no layers.
  EXPECT_EQ(s.presets[2].layer_count, 0);

  ASSERT_EQ(s.instrument_count, 3);
  EXPECT_EQ(std::string(s.instruments[1].name), "Pipe");
  ASSERT_EQ(s.instruments[1].layer_count, 1);
  // Instrument 1 gets the full key range 0x7f00 and then sample 1 % 2 = 1.
  EXPECT_EQ(layer_gens(s.instrument_gens, s.instruments[1].layers[0]), (Gens{{43, 0x7f00}, {53, 1}}));

  ASSERT_EQ(s.sample_count, 3);
  EXPECT_EQ(std::string(s.samples[1].name), "C5");
  // frames = 1000 bytes / 2 / 2 samples = 250, so sample 1 spans 250 to 500.
  EXPECT_EQ(s.samples[1].start, 250u);
  EXPECT_EQ(s.samples[1].end, 500u);
  EXPECT_EQ(s.samples[1].sample_rate, 44100u);
}

// The values check each field's width and signedness: a base pitch of 200 needs an unsigned byte,
// and -50 a signed one.
TEST(Reader, SampleHeaderFieldsVersion2) {
  SampleRecord rec;
  rec.name = "Flute";
  rec.start = 0x01020304;
  rec.end = 0x7fffffff;
  rec.loop_start = 5;
  rec.loop_end = 0xfffffff0;
  rec.sample_rate = 96000;
  rec.base_pitch = 200;
  rec.pitch_correction = -50;
  rec.sample_link = 0xbeef;
  rec.sample_type = 0x8004;
  Bank b;
  // The 7 trailing bytes are fewer than one 46-byte record, so exactly one header is read. There
  // is no EOS record and no sdta.
  Loaded l(riff("sfbk", b.info() + list("pdta", chunk("shdr", shdr(rec) + std::string(7, 'x'))))); 
  ASSERT_EQ(l.bank.sample_count, 1);
  const SampleHeader& s = l.bank.samples[0];
  EXPECT_EQ(std::string(s.name), "Flute");
  EXPECT_EQ(s.start, 0x01020304u);
  EXPECT_EQ(s.end, 0x7fffffffu);
  EXPECT_EQ(s.loop_start, 5u);
  EXPECT_EQ(s.loop_end, 0xfffffff0u);
  EXPECT_EQ(s.sample_rate, 96000u);
  EXPECT_EQ(s.base_pitch, 200);
  EXPECT_EQ(s.pitch_correction, -50);
  EXPECT_EQ(s.sample_link, 0xbeef);
  EXPECT_EQ(s.sample_type, 0x8004);
}

// Version 1: names from "snam", positions from 16-byte "shdr" records, the
// rest filled in; samples are ROM until the first one that starts at 0.
TEST(Reader, Version1Samples) {
  // The third sample is the first to start at 0, which ends the ROM samples.
  const std::string positions =
      shdr1(100, 150, 110, 140) + shdr1(200, 250, 210, 240) + shdr1(0, 50, 10, 40) + shdr1(300, 350, 310, 340);
  // The fourth name fills all 20 bytes with no zero.
  const std::string names = name20("rom1") + name20("rom2") + name20("ram1") + name20("ABCDEFGHIJKLMNOPQRST");
  // Both with an ifil of 1.0 and with no ifil at all, the samples must come out the same.
  for (bool with_ifil : {true, false}) {
    SCOPED_TRACE(with_ifil ? "ifil 1.0" : "no ifil");
    Bank b;
    b.with_ifil = with_ifil;
    b.major = 1;
    b.minor = 0;
    Loaded l(riff("sfbk", b.info() + list("sdta", chunk("snam", names) + chunk("smpl", "")) +
                              list("pdta", chunk("shdr", positions))));
    // Only shdr is present, so the missing preset and instrument lists give the bags/gens message.
    EXPECT_EQ(l.messages, "*** illegal bags / gens\n");
    ASSERT_EQ(l.bank.sample_count, 4);
    const SampleHeader* s = l.bank.samples;
    // All 20 bytes are compared, so the zero padding is checked too.
    EXPECT_EQ(std::string(s[0].name, 20), name20("rom1"));
    EXPECT_EQ(std::string(s[3].name, 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(s[1].start, 200u);
    EXPECT_EQ(s[1].end, 250u);
    EXPECT_EQ(s[1].loop_start, 210u);
    EXPECT_EQ(s[1].loop_end, 240u);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(s[i].sample_rate, 44100u);
      EXPECT_EQ(s[i].base_pitch, 60);
      EXPECT_EQ(s[i].pitch_correction, 0);
      EXPECT_EQ(s[i].sample_link, 0);
    }
    // The samples before the first one that starts at 0 get type 0x8001.
    EXPECT_EQ(s[0].sample_type, 0x8001);
    EXPECT_EQ(s[1].sample_type, 0x8001);
    EXPECT_EQ(s[2].sample_type, 1);
    EXPECT_EQ(s[3].sample_type, 1);  // non-zero start, but after the first RAM sample
  }
}

// Decreasing generator indices: the layers before stay, the rest are empty.
TEST(Reader, DecreasingGeneratorIndexKeepsEarlierLayers) {
  Bank b;
  b.presets = {{"A", 0, 0}, {"B", 1, 0}};
  const std::string bytes = edited_bank(b, [](Parts& p) {
    part(p, "phdr") = phdr("A", 0, 0, 0) + phdr("B", 1, 0, 3) + phdr("EOP", 0, 0, 4);
    // Preset A spans bags 0 to 2, so three layers. Layer 0 gets generators 0 and 1. Layer 1 runs
    // from 2 down to 1, which is -1, and from there A's remaining layers stay empty. Preset B's
    // single bag covers generator 3.
    part(p, "pbag") = bag(0) + bag(2) + bag(1) + bag(3) + bag(4);
    part(p, "pgen") = gen(1, 1) + gen(2, 2) + gen(3, 3) + gen(4, 4) + gen(0, 0);
  });
  Loaded l(bytes);
  EXPECT_EQ(l.messages, "illegal list numbers -1\n");
  ASSERT_EQ(l.bank.presets[0].layer_count, 3);
  EXPECT_EQ(layer_gens(l.bank.preset_gens, l.bank.presets[0].layers[0]), (Gens{{1, 1}, {2, 2}}));
  EXPECT_EQ(l.bank.presets[0].layers[1].count, 0);
  EXPECT_EQ(l.bank.presets[0].layers[2].count, 0);
  ASSERT_EQ(l.bank.presets[1].layer_count, 1);
  EXPECT_EQ(layer_gens(l.bank.preset_gens, l.bank.presets[1].layers[0]), (Gens{{4, 4}}));
}

// Headers whose bag ranges all cover the same list would each get layers
// for all of it; the layers stop at a few times the list, with a message.
TEST(Reader, OverlappingRangesAreBounded) {
  Bank b;
  b.presets = {{"A", 0, 0}};
  const std::string bytes = edited_bank(b, [](Parts& p) {
    std::string ph;
    // Even headers start at bag 0 and the next one at bag 4, so each even header spans 4 layers.
    // Odd headers start at 4 and the next at 0, giving -4.
    for (int i = 0; i < 20; i++) ph += phdr("P", static_cast<uint16_t>(i), 0, i % 2 ? 4 : 0);
    part(p, "phdr") = ph + phdr("EOP", 0, 0, 4);
    part(p, "pbag") = bag(0) + bag(1) + bag(2) + bag(3) + bag(4);
    part(p, "pgen") = gen(1, 1) + gen(2, 2) + gen(3, 3) + gen(4, 4) + gen(0, 0);
  });
  Loaded l(bytes);
  EXPECT_EQ(l.rc, 0);
  std::string expected;
  // Presets 0, 2, 4, 6 and 8 get 4 layers each, 20 in all against 5 bags, and presets 1 to 9 each
  // report -4. From preset 10 on no layers are built and no further -4 appears.
  for (int i = 0; i < 5; i++) expected += "illegal layer numbers -4\n";
  expected += "*** overlapping bag ranges: no layers from preset 10 on\n";
  EXPECT_EQ(l.messages, expected);
  // Twenty headers plus EOP.
  ASSERT_EQ(l.bank.preset_count, 21);
  ASSERT_EQ(l.bank.presets[8].layer_count, 4);
  EXPECT_EQ(layer_gens(l.bank.preset_gens, l.bank.presets[8].layers[3]), (Gens{{4, 4}}));
  EXPECT_EQ(l.bank.presets[10].layer_count, 0);
  EXPECT_EQ(l.bank.presets[18].layer_count, 0);
}

// Bytes a chunk holds beyond its records are skipped: the next header is read
// where the chunk ends, not from its tail.
TEST(Reader, SkipsTheTailOfLongChunks) {
  Bank b;
  b.presets = {{"Piano", 0, 0}, {"Strings", 48, 0}};
  // The ifil body carries 4 extra bytes that spell "INAM"; read as a header, they would start a
  // bogus chunk. The INAM body is the four bytes "Long" with no zero.
  std::string info = list("INFO", chunk("ifil", le16(2) + le16(1) + "INAM") + chunk("INAM", "Long\0"));
  std::string bytes = edited_bank(b, [](Parts& p) {
    // Appending these bytes makes phdr and pbag longer than their whole records. The reader must
    // skip each tail and read the next header where the chunk ends.
    part(p, "phdr") += "pbag\x08";  // looks like a header if read as one
    part(p, "pbag") += "xy";
  });
  // Drops the original RIFF header, form and INFO (12 bytes plus the INFO list), then rewraps the
  // rest behind the new INFO with a recomputed size.
  bytes = riff("sfbk", info + bytes.substr(12 + b.info().size()));
  Loaded l(bytes);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.messages, "");
  EXPECT_EQ(l.bank.version_minor, 1);
  EXPECT_STREQ(l.bank.bank_name, "Long");
  ASSERT_EQ(l.bank.preset_count, 3);
  ASSERT_EQ(l.bank.presets[1].layer_count, 1);
  // The single instrument makes 1 % 1 = 0, so preset 1 is a key range of 0 and instrument 0.
  EXPECT_EQ(layer_gens(l.bank.preset_gens, l.bank.presets[1].layers[0]), (Gens{{43, 0}, {41, 0}}));
}

TEST(Reader, RejectsNonSoundFonts) {
  Loaded wave(riff("WAVE", ""));
  EXPECT_EQ(wave.rc, -1);
  EXPECT_EQ(wave.messages, "*** not a SoundFont file\n");
  // Three bytes are too short even for a RIFF header.
  Loaded text("RIF");
  EXPECT_EQ(text.rc, -1);
  EXPECT_EQ(text.messages, "*** not a RIFF file\n");
}

}  // namespace
