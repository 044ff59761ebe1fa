# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The Debian packages as make_debs.py makes them from the build tree: one
package per kind of user, each holding what that user needs and depending on
what its binaries use; lintian finds neither error nor warning; and every
package installs into and purges from a scratch root leaving nothing behind.
Nothing here touches the machine's own package database."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from installed import BUILD_DIR

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ["SOURCE_DIR"]
DEBIAN_DIR = os.environ["DEBIAN_DIR"]
PD_DIR = "usr/" + os.environ["PD_INSTALL_DIR"]
ARCH_LIBDIR = "usr/lib/x86_64-linux-gnu"

PROGRAMS = ["fsconv", "centshift", "dspmount", "rollctl", "midirelay", "fontbanks",
            "iso-send-check", "iso-listen-check", "irconvert", "bankupgrade", "pairmerge",
            "plugmsg", "plugwatch", "descscan"]
PD_CLASSES = ["tapnote~", "lowrec~", "echoline~", "grainshift~", "harmtrain~", "curvemap~",
              "warpsine~", "offsetcut~", "xfadeswitch~", "channel~", "chainbeat~", "dicepulse~",
              "trigvalue~", "trigevent~", "trigsample~", "patchaudit", "octetreal"]

# A program of sillage-tools and a library package its Depends must name.
TOOL_DEPENDENCIES = [
    ("fsconv", "libsndfile1"),
    ("dspmount", "liblo7"),
    ("dspmount", "libjack"),
    ("rollctl", "libncurses6"),
    ("midirelay", "libasound2"),
    ("iso-send-check", "libraw1394-11"),
    ("pairmerge", "libglib2.0-0"),
    ("fontbanks", "libstdc++6"),
]


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True, capture_output=True,
                          text=True).stdout


def package_names(relation):
    """Every package a Depends line names, alternatives included."""
    return {re.sub(r"[\s(:].*", "", alt.strip())
            for dep in relation.split(",") if dep.strip() for alt in dep.split("|")}


def read(path):
    with open(path) as f:
        return f.read()


def soversion():
    """The resampler library's SONAME number, read from the built library."""
    out = subprocess.run(["readelf", "-d", os.path.join(BUILD_DIR, "bin", "libvorel-resampler.so")],
                         check=True, capture_output=True, text=True).stdout
    return re.search(r"Library soname: \[libvorel-resampler\.so\.(\d+)\]", out).group(1)


@unittest.skipIf(os.environ.get("SANITIZE") == "1", "a sanitized build is not what ships")
class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="sillage-debs-")
        r = subprocess.run([sys.executable, os.path.join(HERE, "..", "make_debs.py"),
                            "--build-dir", BUILD_DIR, "--debian-dir", DEBIAN_DIR,
                            "--out-dir", cls.tmp.name], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("make_debs.py failed:\n" + r.stdout + r.stderr)
        cls.debs = {}
        for deb in sorted(glob.glob(os.path.join(cls.tmp.name, "*.deb"))):
            cls.debs[dpkg_deb("-f", deb, "Package").strip()] = deb
        cls.lib = "libvorel-resampler" + soversion()
        cls.files = {}
        for name, deb in cls.debs.items():
            entries = {}
            for line in dpkg_deb("-c", deb).splitlines():
                path = line.split(None, 5)[5].split(" -> ")[0]
                entries[path[len("./"):].rstrip("/")] = line[0]   # '-', 'l' or 'd'
            cls.files[name] = entries

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, package, name):
        return dpkg_deb("-f", self.debs[package], name).strip()

    def assertHolds(self, package, paths):
        for path in paths:
            self.assertIn(path, self.files[package], f"{package} lacks {path}")

    def test_one_package_per_kind_of_user(self):
        self.assertEqual(sorted(self.debs), sorted([
            self.lib, "libvorel-resampler-dev", "pd-sillage", "sillage-tools", "sillage-carules",
            "sillage-lv2", "sillage-doc"]))
        for name, deb in self.debs.items():
            arch = "all" if name == "sillage-doc" else "amd64"
            self.assertEqual(self.field(name, "Architecture"), arch)
            self.assertEqual(os.path.basename(deb),
                             f"{name}_{self.field(name, 'Version')}_{arch}.deb")

    def test_every_package_has_its_copyright_and_changelog(self):
        copyright_text = read(os.path.join(SOURCE_DIR, "packaging", "copyright"))
        for name, deb in self.debs.items():
            with self.subTest(package=name):
                self.assertHolds(name, [f"usr/share/doc/{name}/copyright",
                                        f"usr/share/doc/{name}/changelog.gz"])
                shipped = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                                         capture_output=True).stdout
                files = subprocess.run(["tar", "-xO", f"./usr/share/doc/{name}/copyright"],
                                       input=shipped, check=True, capture_output=True).stdout
                self.assertEqual(files.decode(), copyright_text)

    def test_library_package_holds_the_versioned_library_alone(self):
        so = soversion()
        own = [p for p, kind in self.files[self.lib].items()
               if kind != "d" and not p.startswith(f"usr/share/doc/{self.lib}/")]
        self.assertEqual(sorted(os.path.basename(p) for p in own),
                         sorted([f"libvorel-resampler.so.{so}",
                                 os.path.basename(os.readlink(os.path.join(
                                     BUILD_DIR, "bin", f"libvorel-resampler.so.{so}")))]))
        self.assertTrue(all(p.startswith(ARCH_LIBDIR + "/") for p in own), own)
        shlibs = dpkg_deb("-I", self.debs[self.lib], "shlibs")
        self.assertRegex(shlibs, rf"(?m)^libvorel-resampler {so} {self.lib} \(>= ")
        self.assertIn("ldconfig", dpkg_deb("-I", self.debs[self.lib], "triggers"))
        self.assertEqual(self.field(self.lib, "Multi-Arch"), "same")

    def test_dev_package_holds_headers_link_pkg_config_and_cmake_files(self):
        dev = "libvorel-resampler-dev"
        self.assertHolds(dev, [
            "usr/include/vorel-resampler/resampler.h",
            "usr/include/vorel-resampler/vresampler.h",
            f"{ARCH_LIBDIR}/libvorel-resampler.so",
            # In the multiarch folder, so that a cross build finds the target's file.
            f"{ARCH_LIBDIR}/pkgconfig/vorel-resampler.pc",
            f"{ARCH_LIBDIR}/cmake/vorel-resampler/vorel-resamplerConfig.cmake"])
        self.assertEqual(self.files[dev][f"{ARCH_LIBDIR}/libvorel-resampler.so"], "l")
        self.assertIn(f"{self.lib} (= {self.field(dev, 'Version')})", self.field(dev, "Depends"))

    def test_pd_package_holds_the_objects_and_depends_on_pd_and_libc_only(self):
        for cls in PD_CLASSES:
            self.assertHolds("pd-sillage", [f"{PD_DIR}/{cls}.pd_linux", f"{PD_DIR}/{cls}-help.pd"])
        self.assertEqual(package_names(self.field("pd-sillage", "Depends")),
                         {"puredata-core", "pd", "libc6"})

    def test_lv2_package_holds_the_bundle(self):
        self.assertHolds("sillage-lv2", [f"usr/lib/lv2/sillage.lv2/{f}" for f in
                                         ["manifest.ttl", "sillage.so", "echoline.ttl", "warpsine.ttl"]])
        # Plugins run inside any host: the C and C++ runtimes, nothing of Pd or of a host.
        self.assertLessEqual(package_names(self.field("sillage-lv2", "Depends")),
                             {"libc6", "libstdc++6", "libgcc-s1"})

    def test_tools_package_holds_programs_pages_and_completions(self):
        for prog in PROGRAMS:
            self.assertHolds("sillage-tools", [
                f"usr/bin/{prog}", f"usr/share/man/man1/{prog}.1.gz",
                f"usr/share/bash-completion/completions/{prog}"])
        depends = self.field("sillage-tools", "Depends")
        self.assertRegex(depends, r"\blibc6 \(>= [\d.]+\)")
        for prog, package in TOOL_DEPENDENCIES:
            with self.subTest(program=prog):
                self.assertRegex(depends, rf"\b{re.escape(package)}")
        # Neither the Pd host nor the resampler library: the programs link it statically.
        self.assertFalse(package_names(depends) & {"puredata-core", "pd", self.lib})

    def test_rule_library_lives_in_its_documented_private_folder(self):
        self.assertHolds("sillage-carules", ["usr/lib/sillage/libcarules.so",
                                             "usr/include/sillage/carules.h"])
        self.assertFalse(any("libcarules" in p for name, files in self.files.items()
                             for p in files if name != "sillage-carules"))
        self.assertIn("/usr/lib/sillage/libcarules.so", self.field("sillage-carules", "Description"))

    def test_doc_package_holds_the_readme_and_every_page(self):
        doc = "usr/share/doc/sillage-doc"
        pages = sorted(p for p in os.listdir(os.path.join(SOURCE_DIR, "doc")) if p.endswith(".md"))
        self.assertTrue(pages)
        # Uncompressed, beside the README as in the source tree, so that links work.
        self.assertHolds("sillage-doc", [f"{doc}/README.md"] + [f"{doc}/doc/{p}" for p in pages])
        for name in self.debs:
            if name not in ("sillage-doc", self.lib):
                self.assertIn("sillage-doc", package_names(self.field(name, "Recommends")), name)

    def test_binaries_are_stripped(self):
        with tempfile.TemporaryDirectory() as d:
            for deb in self.debs.values():
                subprocess.run(["dpkg-deb", "-x", deb, d], check=True)
            binaries = [os.path.join(d, "usr", "bin", p) for p in PROGRAMS]
            binaries += glob.glob(os.path.join(d, PD_DIR, "*.pd_linux"))
            binaries += glob.glob(os.path.join(d, ARCH_LIBDIR, "libvorel-resampler.so.*.*"))
            for path in binaries:
                out = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
                self.assertRegex(out, r"\bstripped", path)
                self.assertNotIn("not stripped", out, path)

    def test_lintian_reports_no_error_and_no_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        r = subprocess.run(["lintian", "--tag-display-limit", "0", *self.debs.values()],
                           capture_output=True, text=True)
        found = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]
        self.assertEqual(found, [], r.stdout + r.stderr)

    def test_every_lintian_override_gives_its_reason(self):
        for path in glob.glob(os.path.join(DEBIAN_DIR, "*.lintian-overrides")):
            lines = [l for l in read(path).splitlines() if "SPDX" not in l]
            for i, line in enumerate(lines):
                if line and not line.startswith("#"):
                    with self.subTest(override=line):
                        self.assertTrue(i > 0 and lines[i - 1].startswith("# "),
                                        f"{os.path.basename(path)}: no reason above '{line}'")

    def test_packages_install_and_purge_in_a_scratch_root(self):
        with tempfile.TemporaryDirectory(prefix="sillage-root-") as work:
            root = os.path.join(work, "root")
            admin = os.path.join(root, "var", "lib", "dpkg")
            for d in ("info", "updates", "triggers"):
                os.makedirs(os.path.join(admin, d))
            open(os.path.join(admin, "status"), "w").close()
            before = set(self.walk(root))
            # Outside packages are not in the scratch database; the relations
            # between these packages themselves are still checked.
            ours = set(self.debs)
            outside = set()
            for name in self.debs:
                outside |= package_names(self.field(name, "Depends")) - ours
            dpkg = ["dpkg", f"--root={root}", f"--admindir={admin}",
                    f"--log={os.path.join(work, 'dpkg.log')}"]
            if os.getuid() != 0:
                dpkg = ["fakeroot"] + dpkg
            if outside:
                dpkg.append("--ignore-depends=" + ",".join(sorted(outside)))

            def run(*args):
                r = subprocess.run(dpkg + list(args), capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, f"dpkg {' '.join(args)}:\n{r.stdout}{r.stderr}")

            run("--install", *self.debs.values())
            for name, files in self.files.items():
                for path, kind in files.items():
                    full = os.path.join(root, path)
                    self.assertTrue(os.path.lexists(full), f"{name}: {path} not installed")
            status = read(os.path.join(admin, "status"))
            for name in self.debs:
                self.assertRegex(status, rf"(?m)^Package: {re.escape(name)}\nStatus: install ok installed")

            run("--purge", *self.debs)
            left = [p for p in set(self.walk(root)) - before
                    if not p.startswith("var/lib/dpkg/")]
            self.assertEqual(sorted(left), [], "left behind after purge")
            status = read(os.path.join(admin, "status"))
            self.assertNotRegex(status, r"Status: \S+ \S+ (?!not-installed)")

    @staticmethod
    def walk(root):
        for dirpath, dirs, names in os.walk(root):
            for n in dirs + names:
                yield os.path.relpath(os.path.join(dirpath, n), root)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
