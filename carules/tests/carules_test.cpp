// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The rule library as an engine sees it: loaded with dlopen, rules found
// through `rulenames`, called under the register convention.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "reference.h"
#include "trampoline.h"

namespace {

using carules_ref::kRuleCount;
using carules_ref::kRules;

// All 64 bits set: a full row, and what mm3 must hold both on entry and on return.
constexpr uint64_t kAll = ~uint64_t(0);
// Columns 15..48: the only bits a rule may read.
constexpr uint64_t kReadColumns = ((uint64_t(1) << 34) - 1) << 15;

// The nm and readelf tests inspect this same file.
std::string library_path() { return testsupport::bin_path("libcarules.so"); }

// rules[i] belongs to kRules[i] and stays null if its symbol is missing. Every field stays null if
// dlopen failed.
struct Library {
  void* handle = nullptr;
  const char* names = nullptr;
  const void* rules[kRuleCount] = {};
};

// Loads the library once and resolves every rule by the name the
// reference gives it; a missing symbol fails the test that asked.
const Library& library() {
  // A function-local static, so the library is opened and resolved on first use only, and every
  // later test shares it.
  static Library lib = [] {
    Library l;
    l.handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) return l;
    l.names = static_cast<const char*>(dlsym(l.handle, "rulenames"));
    for (int i = 0; i < kRuleCount; ++i)
      l.rules[i] = dlsym(l.handle, (std::string("rule_") + kRules[i].name).c_str());
    return l;
  }();
  return lib;
}

// An unknown name records a failure and falls back to rule 0, so the test can go on.
int rule_index(const std::string& name) {
  for (int i = 0; i < kRuleCount; ++i)
    if (name == kRules[i].name) return i;
  ADD_FAILURE() << "no rule " << name;
  return 0;
}

// Always 16 zero-padded hex digits, so results and windows line up in failure messages.
std::string hex(uint64_t v) {
  char buf[20];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string show(const uint64_t w[4]) {
  return "{" + hex(w[0]) + " " + hex(w[1]) + " " + hex(w[2]) + " " + hex(w[3]) + "}";
}

// result is mm0 on return.
struct Outcome {
  uint64_t result = 0;
  std::string faults;  // every broken point of the convention, empty if none
};

// Calls a rule with a data stack of 16 words, rsi at word 10: words 6..9 are
// the four items it may write, the rest are canaries.  Every other register
// carries a distinct canary.
Outcome call_rule(int rule, const uint64_t window[4], uint64_t mm0_in) {
  const Library& lib = library();
  uint64_t stack[16];
  // Each word holds its own canary, so a word that no longer matches was written.
  for (int i = 0; i < 16; ++i) stack[i] = 0x5ca1ab1e00000000ULL + i;
  // rsi points at word 10, so words 10..15 are the caller's items and the rule may write words
  // 6..9, the 32 bytes below rsi.
  uint64_t* const top = &stack[10];
  // Copy of the window, so that a write to it can be detected afterwards.
  uint64_t before[4];
  std::memcpy(before, window, sizeof before);

  RuleCall c{};
  c.rule = lib.rules[rule];
  c.window = window;
  c.stack = top;
  // Distinct values in every MMX register, so a changed one shows. mm0 then gets the incoming top
  // item and mm3 the all-ones word the convention requires.
  for (int i = 0; i < 8; ++i) c.mm_in[i] = 0x0123456789abcdefULL * (i + 3);
  c.mm_in[0] = mm0_in;
  c.mm_in[3] = kAll;
  for (int i = 0; i < kGprCount; ++i) c.gpr_in[i] = 0xfeedface00000000ULL + i;
  carules_test_call(&c);

  std::ostringstream f;
  // Pushing one item must leave rsi 8 bytes lower, at word 9, and the old mm0 must now be stored
  // there.
  if (c.rsi_out != reinterpret_cast<uint64_t>(top - 1)) f << " rsi not lowered by 8;";
  if (stack[9] != mm0_in) f << " entry mm0 not stored at new rsi;";
  // Words 0..5 lie more than 32 bytes below rsi. Messages give their offset from rsi in words,
  // e.g. word 0 as -10. Words 6..8 are free scratch and are not checked.
  for (int i = 0; i < 6; ++i)
    if (stack[i] != 0x5ca1ab1e00000000ULL + i) f << " wrote stack word " << i - 10 << ";";
  // Words 10..15 are the caller's items, reported as offsets 0..5.
  for (int i = 10; i < 16; ++i)
    if (stack[i] != 0x5ca1ab1e00000000ULL + i) f << " wrote caller's item " << i - 10 << ";";
  if (c.rdi_out != reinterpret_cast<uint64_t>(window)) f << " rdi changed;";
  if (c.mm_out[3] != kAll) f << " mm3 changed;";
  for (int i = 0; i < kGprCount; ++i)
    if (c.gpr_out[i] != c.gpr_in[i]) f << " general register " << i << " changed;";
  // Only rules with counts set may change mm2 and mm4..mm7. Any rule may change mm1, and mm0
  // carries the result.
  if (!kRules[rule].counts)
    for (int i : {2, 4, 5, 6, 7})
      if (c.mm_out[i] != c.mm_in[i]) f << " mm" << i << " changed;";
  if (std::memcmp(before, window, sizeof before) != 0) f << " window written;";
  return Outcome{c.mm_out[0], f.str()};
}

// Calls the rule with a fixed mm0 and fails the current test on any convention fault, for tests
// that check only the result.
uint64_t result_of(int rule, const uint64_t window[4]) {
  Outcome o = call_rule(rule, window, 0x1122334455667788ULL);
  EXPECT_EQ(o.faults, "") << kRules[rule].name;
  return o.result;
}

// An array wrapped in a struct so that windows can be copied and kept in a vector.
struct Window {
  uint64_t row[4];
};

Window single_cell(int y, int x) {
  Window w{};
  w.row[y] = uint64_t(1) << x;
  return w;
}

// Empty, full, every single cell and every single hole around the read
// columns, gliders in four orientations at every column, and random
// windows of low, middle and high density.
std::vector<Window> test_windows() {
  std::vector<Window> ws;
  ws.push_back(Window{});
  ws.push_back(Window{{kAll, kAll, kAll, kAll}});
  // Columns 13..50 reach two past each end of the read columns 15..48, so the set includes cells a
  // rule must ignore. Each single cell is followed by its complement, a single hole.
  for (int y = 0; y < 4; ++y)
    for (int x = 13; x <= 50; ++x) {
      Window w = single_cell(y, x);
      ws.push_back(w);
      for (uint64_t& r : w.row) r = ~r;
      ws.push_back(w);
    }
  // Rows of each glider, top to bottom. Shifting by x = 12..48 places its three columns anywhere
  // from 12..14 to 48..50, and top = 0 or 1 fits its three rows into the four.
  const uint64_t gliders[4][3] = {
      {0b010, 0b001, 0b111}, {0b010, 0b100, 0b111},
      {0b111, 0b001, 0b010}, {0b111, 0b100, 0b010}};
  for (const auto& g : gliders)
    for (int top = 0; top <= 1; ++top)
      for (int x = 12; x <= 48; ++x) {
        Window w{};
        for (int r = 0; r < 3; ++r) w.row[top + r] = g[r] << x;
        ws.push_back(w);
      }
  // Fixed seed, so every run checks the same windows.
  std::mt19937_64 rng(20261217);
  // a & b & c has about an eighth of its cells live, a about a half, and a | b about three
  // quarters. With the fixed windows that makes 2 + 304 + 296 + 9000 = 9602 windows.
  for (int i = 0; i < 3000; ++i) {
    Window lo, mid, hi;
    for (int r = 0; r < 4; ++r) {
      uint64_t a = rng(), b = rng(), c = rng();
      lo.row[r] = a & b & c;
      mid.row[r] = a;
      hi.row[r] = a | b;
    }
    ws.push_back(lo);
    ws.push_back(mid);
    ws.push_back(hi);
  }
  return ws;
}

TEST(CarulesLibrary, ExportsOnlyTheNameTableAndTheRules) {
  // Each output line is value, size, type and name of one defined dynamic symbol.
  auto r = testsupport::run({"nm", "-D", "-S", "--defined-only", library_path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, std::string> exported;  // name -> "type size"
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> col;
    for (std::string s; f >> s;) col.push_back(s);
    // A symbol without a size prints only three columns. Failing here also keeps col[3] in range.
    ASSERT_EQ(col.size(), 4u) << "symbol without size: " << line;
    exported[col[3]] = col[2] + " " + col[1];
  }
  std::set<std::string> expected{"rulenames"};
  for (const auto& rule : kRules) expected.insert(std::string("rule_") + rule.name);
  std::set<std::string> got;
  for (const auto& e : exported) got.insert(e.first);
  // Nothing may be exported beyond rulenames and one rule_ symbol per kRules entry.
  EXPECT_EQ(got, expected);
  // R means read-only data. 0xb5 = 181 is the 21 names with their zero bytes (180) plus the
  // closing empty name.
  EXPECT_EQ(exported["rulenames"], "R 00000000000000b5");  // 181 read-only bytes
  // T means each rule is code in the text section.
  for (const auto& rule : kRules)
    EXPECT_EQ(exported[std::string("rule_") + rule.name].substr(0, 1), "T") << rule.name;
}

TEST(CarulesLibrary, LinksNothingAndKeepsTheStackNonExecutable) {
  auto dyn = testsupport::run({"readelf", "-dW", library_path()});
  ASSERT_EQ(dyn.exit_status, 0) << dyn.err;
  // A NEEDED entry would name a shared library the rules depend on.
  EXPECT_EQ(dyn.out.find("(NEEDED)"), std::string::npos) << dyn.out;

  auto seg = testsupport::run({"readelf", "-lW", library_path()});
  ASSERT_EQ(seg.exit_status, 0) << seg.err;
  std::istringstream in(seg.out);
  std::string line, flags;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> col;
    for (std::string s; f >> s;) col.push_back(s);
    // The columns are type, offset, virtual and physical address, file and memory size, flags and
    // align, so col[6] is the flags.
    if (!col.empty() && col[0] == "GNU_STACK") flags = col.at(6);
  }
  // RW without E means the stack is not executable. If there is no GNU_STACK header, flags stays
  // empty and the test fails.
  EXPECT_EQ(flags, "RW") << seg.out;
}

TEST(CarulesLibrary, NameTableListsEveryRuleInOrder) {
  const Library& lib = library();
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  ASSERT_NE(lib.names, nullptr);
  std::vector<std::string> names;
  size_t pos = 0;
  // Bounded by the 181-byte size checked above, so a table lacking its final zero cannot be read
  // past its end.
  while (pos < 181 && lib.names[pos] != '\0') {
    names.emplace_back(lib.names + pos);
    pos += names.back().size() + 1;
  }
  // For example, shiftleft takes bytes 0..9, and after fire the running total reaches 180, where
  // the empty name sits.
  EXPECT_EQ(pos, 180u) << "the empty name ends the table at its last byte";
  ASSERT_EQ(names.size(), size_t(kRuleCount));
  for (int i = 0; i < kRuleCount; ++i) {
    EXPECT_EQ(names[i], kRules[i].name);
    EXPECT_NE(lib.rules[i], nullptr) << "rule_" << names[i] << " not exported";
  }
}

class CarulesRules : public ::testing::Test {
 protected:
  // A missing rule aborts SetUp, and the test body is then skipped instead of calling a null entry
  // point.
  void SetUp() override {
    for (int i = 0; i < kRuleCount; ++i)
      ASSERT_NE(library().rules[i], nullptr) << "rule_" << kRules[i].name;
  }
};

TEST_F(CarulesRules, MatchTheReferenceAndKeepTheConvention) {
  const std::vector<Window> windows = test_windows();
  // A fresh random mm0 for every call, so a rule that mixes the incoming top into its result, or
  // stores the wrong item, shows.
  std::mt19937_64 rng(7);
  for (int rule = 0; rule < kRuleCount; ++rule) {
    int failures = 0;
    for (const Window& w : windows) {
      const uint64_t mm0_in = rng();
      Outcome o = call_rule(rule, w.row, mm0_in);
      const uint64_t want = carules_ref::step(rule, w.row);
      // Every mismatch or fault is counted, but only the first three per rule are printed.
      if ((o.result != want || !o.faults.empty()) && ++failures <= 3)
        ADD_FAILURE() << kRules[rule].name << " on " << show(w.row) << ": got "
                      << hex(o.result) << ", want " << hex(want) << o.faults;
    }
    EXPECT_EQ(failures, 0) << kRules[rule].name << " over " << windows.size() << " windows";
  }
}

TEST_F(CarulesRules, IgnoreBitsOutsideTheReadColumnsAndFireIsGolmod2) {
  std::mt19937_64 rng(99);
  const int golmod2 = rule_index("golmod2"), fire = rule_index("fire");
  for (int i = 0; i < 2000; ++i) {
    Window w, noisy;
    for (int r = 0; r < 4; ++r) {
      w.row[r] = rng();
      // Flips random bits only outside columns 15..48, in all four rows. No rule may react to
      // them.
      noisy.row[r] = w.row[r] ^ (rng() & ~kReadColumns);
    }
    for (int rule = 0; rule < kRuleCount; ++rule)
      ASSERT_EQ(result_of(rule, w.row), result_of(rule, noisy.row))
          << kRules[rule].name << " on " << show(w.row) << " vs " << show(noisy.row);
    // fire and golmod2 must also agree with each other on every window.
    ASSERT_EQ(result_of(golmod2, w.row), result_of(fire, w.row)) << show(w.row);
  }
}

TEST_F(CarulesRules, EmptyAndFullWindows) {
  // Rules that keep an all-live window all live. golmod6 does so through its n term and block
  // through self, while gameoflife sees eight neighbours and dies, and noiseedges gives ne !=
  // true, so 0.
  const std::set<std::string> full_stays_full{
      "shiftleft", "shifttop", "shiftbot", "shifttopright",
      "golmod6",   "golmod7",  "block",    "noiseplanes"};
  const Window empty{}, full{{kAll, kAll, kAll, kAll}};
  for (int rule = 0; rule < kRuleCount; ++rule) {
    const std::string name = kRules[rule].name;
    // In an empty window only strobe, which inverts each cell, makes cells live.
    EXPECT_EQ(result_of(rule, empty.row), name == "strobe" ? kAll : 0) << name;
    EXPECT_EQ(result_of(rule, full.row), full_stays_full.count(name) ? kAll : 0) << name;
  }
}

TEST_F(CarulesRules, SmallPatterns) {
  Window line{};
  line.row[1] = uint64_t(0b111) << 19;  // three cells centred on column 20
  // A cell at row 1, column 17 becomes result bit 0 under shiftleft. Row 3, column 30 lands in row
  // 2 at bit 32 + 14 = 46. shifttopright takes the south-west neighbour, so (2, 30) goes to (1,
  // 31), bit 15. The blinker's column 20 gives bits 4 and 36, and its row 0 cell falls outside the
  // result.
  const struct {
    const char* what;
    const char* rule;
    Window window;
    uint64_t want;
  } cases[] = {
      {"cell at column 16 leaves the computed columns", "shiftleft", single_cell(1, 16), 0},
      {"cell at column 17 moves to column 16", "shiftleft", single_cell(1, 17), 1},
      {"cell at row 3 moves into row 2", "shifttop", single_cell(3, 30), uint64_t(1) << 46},
      {"cell at row 0 moves into row 1", "shiftbot", single_cell(0, 47), uint64_t(1) << 31},
      {"cell moves up and right", "shifttopright", single_cell(2, 30), uint64_t(1) << 15},
      {"blinker turns vertical", "gameoflife", line, (uint64_t(1) << 4) | (uint64_t(1) << 36)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(result_of(rule_index(c.rule), c.window.row)), hex(c.want))
        << c.rule << ": " << c.what;
}

// Inaccessible pages right around the window and the stack room: a rule
// that reads past its window, writes below its four items, or touches the
// caller's items (none of the rules consumes more than it pushed) kills the
// test.
TEST_F(CarulesRules, StayInsideTheWindowAndTheStackRoom) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Three pages with the outer two made inaccessible, so [lo, hi) is the only usable page and any
  // access just beyond it faults.
  char* map = static_cast<char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(map + 2 * page, page, PROT_NONE), 0);
  char* const lo = map + page;
  char* const hi = map + 2 * page;
  struct Layout {
    uint64_t* window;
    uint64_t* stack;
  };
  // In the first layout the window starts the page, so reading before row 0 faults, and rsi sits
  // at its end, so touching the caller's items faults. In the second layout the four rows end at
  // the page end, and rsi sits 32 bytes in, so writing more than 32 bytes below it faults.
  const Layout layouts[] = {
      {reinterpret_cast<uint64_t*>(lo), reinterpret_cast<uint64_t*>(hi)},
      {reinterpret_cast<uint64_t*>(hi - 32), reinterpret_cast<uint64_t*>(lo + 32)},
  };
  std::mt19937_64 rng(5);
  for (const Layout& l : layouts)
    for (int rule = 0; rule < kRuleCount; ++rule) {
      // Fresh random rows for each rule. Both layouts reuse the same page.
      for (int r = 0; r < 4; ++r) l.window[r] = rng();
      const uint64_t mm0_in = rng();
      RuleCall c{};
      c.rule = library().rules[rule];
      c.window = l.window;
      c.stack = l.stack;
      c.mm_in[0] = mm0_in;
      c.mm_in[3] = kAll;
      carules_test_call(&c);
      EXPECT_EQ(c.mm_out[0], carules_ref::step(rule, l.window)) << kRules[rule].name;
      // l.stack[-1] is the new rsi, where the entry mm0 must now be stored.
      EXPECT_EQ(l.stack[-1], mm0_in) << kRules[rule].name;
    }
  munmap(map, 3 * page);
}

}  // namespace
