// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// descscan over folders of plugin libraries built for the tests, laid out
// on DSSI_PATH in each test's scratch folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "tempdir.h"

using testsupport::bin_path;
using testsupport::run;
using testsupport::RunOptions;
using testsupport::TempDir;

namespace {

std::string plugin(const std::string& name) { return std::string(TEST_PLUGIN_DIR) + "/" + name + ".so"; }

void copy_file(const std::string& from, const std::string& to) {
  testsupport::write_file(to, testsupport::read_file(from));
}

// Entry names as the folder lists them: the order descscan prints in.
std::vector<std::string> listing_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// What one folder prints: the blocks of its entries in listing order, each
// block given with "%s" standing for the entry's full path.
std::string folder_output(const std::string& dir, const std::map<std::string, std::string>& blocks) {
  std::string out;
  for (const auto& name : listing_order(dir)) {
    auto it = blocks.find(name);
    if (it == blocks.end()) continue;
    std::string b = it->second;
    for (std::size_t at; (at = b.find("%s")) != std::string::npos;) b.replace(at, 2, dir + "/" + name);
    out += b;
  }
  return out;
}

const std::string kPairBlock = "%s\n\ta                 Plugin A\n\tbb                Plugin BB\n";
const std::string kGainBlock = "%s (LADSPA-only)\n\tgain              (4242) Test Gain\n";
const std::string kDualBlock = "%s\n\tdualsynth         Dual Synth\n";

// A folder holding every kind of entry descscan meets.
void fill_mixed_folder(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  for (const char* p : {"dssi_pair", "ladspa_gain", "dual", "neither", "empty_dssi"})
    copy_file(plugin(p), dir + "/" + p + ".so");
  testsupport::write_file(dir + "/plugin.la", "# libtool archive\n");
  testsupport::write_file(dir + "/plugin.txt", "not a library\n");
  mkdir((dir + "/subfolder").c_str(), 0755);
  copy_file(plugin("dssi_pair"), dir + "/subfolder/deeper.so");  // never reached
  symlink("missing.so", (dir + "/dangling.so").c_str());
  // The loader would wait for ever for a writer.
  mkfifo((dir + "/fifo.so").c_str(), 0644);
}

testsupport::RunResult descscan(const std::vector<std::string>& args, const std::string& dssi_path) {
  std::vector<std::string> argv{bin_path("descscan")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.env = {"DSSI_PATH=" + dssi_path};
  o.timeout_seconds = 20;  // a scan that hangs (on a FIFO) fails instead of holding the suite
  return run(argv, o);
}

}  // namespace

TEST(Descscan, ListsDssiAndLadspaOnlyLibraries) {
  TempDir t;
  const std::string dir = t.file("plugins");
  fill_mixed_folder(dir);
  auto r = descscan({}, dir);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, folder_output(dir, {{"dssi_pair.so", kPairBlock},
                                       {"ladspa_gain.so", kGainBlock},
                                       {"dual.so", kDualBlock},
                                       {"empty_dssi.so", "%s\n"}}));
}

TEST(Descscan, VerboseDescribesEveryEntry) {
  TempDir t;
  const std::string one = t.file("one"), two = t.file("two"), ladspa = t.file("ladspa");
  fill_mixed_folder(one);
  mkdir(two.c_str(), 0755);
  copy_file(plugin("dssi_pair"), two + "/dssi_pair.so");
  mkdir(ladspa.c_str(), 0755);
  copy_file(plugin("ladspa_gain"), ladspa + "/gain.so");
  const std::string not_a_folder = one + "/plugin.txt", missing = t.file("missing");

  auto r = descscan({"--verbose"}, one + ":" + missing + ":" + two + "/:" + not_a_folder + ":" + ladspa);
  EXPECT_EQ(r.exit_status, 0);

  // The loader's reason for plugin.txt is its own wording.
  std::string out = r.out;
  const std::string txt = "-- warning: couldn't dlopen file '" + one + "/plugin.txt': ";
  std::size_t at = out.find(txt);
  ASSERT_NE(at, std::string::npos) << out;
  std::size_t eol = out.find('\n', at);
  EXPECT_GT(eol, at + txt.size());
  out.replace(at + txt.size(), eol - at - txt.size(), "REASON");

  const std::string expected =
      "-- scanning directory " + one + "\n" +
      folder_output(one, {
          {"dssi_pair.so", kPairBlock},
          {"ladspa_gain.so", kGainBlock},
          {"dual.so", kDualBlock},
          {"neither.so", "-- warning: shared object '%s' is neither a LADSPA nor DSSI plugin\n"},
          {"empty_dssi.so", "%s\n-- odd ... no plugins found within this shared object\n"},
          {"plugin.txt", "-- warning: couldn't dlopen file '%s': REASON\n"},
          {"dangling.so", "-- warning: couldn't stat file '%s': No such file or directory\n"},
          {"fifo.so", "-- warning: '%s' is not a regular file, skipped\n"},
      }) +
      "-- warning: couldn't open DSSI_PATH directory element '" + missing + "'\n" +
      "-- scanning directory " + two + "\n" +
      "-- warning: shared library 'dssi_pair.so' appears more than once on DSSI_PATH\n" +
      two + "/dssi_pair.so\n\ta                 Plugin A\n\tbb                Plugin BB\n" +
      "-- warning: couldn't open DSSI_PATH directory element '" + not_a_folder + "'\n" +
      "-- scanning directory " + ladspa + "\n" +
      ladspa + "/gain.so (LADSPA-only)\n\tgain              (4242) Test Gain\n" +
      "-- odd ... no DSSI plugins were found in this directory\n";
  EXPECT_EQ(out, expected);
}

TEST(Descscan, PathListForms) {
  TempDir t;
  const std::string dir = t.file("d");
  mkdir(dir.c_str(), 0755);
  copy_file(plugin("dual"), dir + "/dual.so");
  const std::string listed = dir + "/dual.so\n\tdualsynth         Dual Synth\n";
  struct Case {
    std::string dssi_path, out;
  };
  for (const Case& c : std::vector<Case>{
           {"::" + dir, listed},
           {dir + "/", listed},
           {dir + ":", listed},
           {dir + "::" + dir, listed + listed},
           {"", ""},
           {":::", ""},
       }) {
    SCOPED_TRACE(c.dssi_path);
    auto r = descscan({}, c.dssi_path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Without DSSI_PATH the two default folders are scanned, in order. The
// machine's own plugins there are never loaded (third-party code has no
// place in the suite, and some of it fails under the sanitizers): a folder
// that exists is covered, in a mount namespace of the scan's own, by a
// fixture folder holding one test plugin.
TEST(Descscan, DefaultsWhenDssiPathIsUnset) {
  TempDir t;
  const std::string fixture = t.file("dssi");
  mkdir(fixture.c_str(), 0755);
  copy_file(plugin("dual"), fixture + "/dual.so");
  std::string mounts, expected;
  for (const std::string dir : {"/usr/local/lib/dssi", "/usr/lib/dssi"}) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      mounts += "mount --bind '" + fixture + "' '" + dir + "' && ";
      expected += "-- scanning directory " + dir + "\n" + dir + "/dual.so\n\tdualsynth         Dual Synth\n";
    } else {
      expected += "-- warning: couldn't open DSSI_PATH directory element '" + dir + "'\n";
    }
  }
  std::vector<std::string> argv{"/usr/bin/env", "-u", "DSSI_PATH", bin_path("descscan"), "-v"};
  if (!mounts.empty()) {
    argv = {"unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0) argv.push_back("--map-root-user");
    argv.insert(argv.end(), {"sh", "-c", mounts + "exec env -u DSSI_PATH '" + bin_path("descscan") + "' -v"});
  }
  auto r = run(argv);
  if (!mounts.empty() && r.err.find("unshare: ") != std::string::npos)
    GTEST_SKIP() << "no mount namespace to keep the machine's plugins out: " << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "warning: DSSI_PATH not set, defaulting to '/usr/local/lib/dssi:/usr/lib/dssi'\n");
  EXPECT_EQ(r.out, expected);
}

TEST(Descscan, HelpAndVersion) {
  const std::string p = bin_path("descscan");
  auto h = run({p, "--help"});
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out, run({p, "-x"}).err);
  EXPECT_EQ(h.err, "");
  auto v = run({p, "--version"});
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.out, std::string("descscan ") + SILLAGE_VERSION + "\n");
}

TEST(Descscan, Arguments) {
  const std::string p = bin_path("descscan");
  const std::string usage =
      "usage: " + p + " [-v|--verbose]\n"
      "Scan the directories listed in environment variable DSSI_PATH, and list\n"
      "the DSSI plugins found therein.  Optional arguments:\n"
      "  -v, --verbose    describe the scan and error conditions more verbosely.\n";
  TempDir t;
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{{"-v", "-v", "--verbose"}, true},
                                         {{"--verbose", "-v"}, true},
                                         {{"-x"}, false},
                                         {{"-vv"}, false},
                                         {{"--verb"}, false},
                                         {{"-v", "extra"}, false}}) {
    SCOPED_TRACE(c.args[0]);
    auto r = descscan(c.args, t.path());
    EXPECT_EQ(r.exit_status, c.accepted ? 0 : 1);
    if (c.accepted) {
      EXPECT_EQ(r.out, "-- scanning directory " + t.path() +
                           "\n-- odd ... no DSSI plugins were found in this directory\n");
    } else {
      EXPECT_EQ(r.err, usage);
      EXPECT_EQ(r.out, "");
    }
  }
}

// The LADSPA plugin packages Debian ships: every library is listed, and
// loading them all does not bring the scan down.
TEST(Descscan, DebianLadspaPlugins) {
  const std::string dir = "/usr/lib/ladspa";
  std::set<std::string> libraries;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) libraries.insert(n);
    }
    closedir(d);
  }
  if (libraries.empty()) GTEST_SKIP() << "no LADSPA plugins installed in " << dir;
  RunOptions o;
  o.env = {"DSSI_PATH=" + dir};
#ifdef PLUGINTOOLS_SANITIZE
  // Faults inside outside plugins (one frees with the wrong size at unload)
  // are not ours to report.
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0");
#endif
  auto r = run({bin_path("descscan")}, o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const auto& n : libraries) {
    const std::string head = dir + "/" + n;
    bool listed = r.out.find(head + "\n") != std::string::npos ||
                  r.out.find(head + " (LADSPA-only)\n") != std::string::npos;
    EXPECT_TRUE(listed) << n;
  }
}
