"""The Debian package as cpack makes it: it holds exactly what `cmake --install`
puts in place, moved under /usr; its dependencies come from the binaries; it
declares the shared library it ships; lintian finds no error in it."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from installed import Install, BUILD_DIR

CPACK = os.environ.get("CPACK_COMMAND", "cpack")
PD_DIR = os.environ["PD_INSTALL_DIR"]

# A program and a package its Depends line must then name (from dpkg-shlibdeps).
LIBRARY_PACKAGES = [
    ("fsconv", "libsndfile1"),
    ("dspmount", "libjack"),
    ("dspmount", "liblo7"),
    ("rollctl", "libncurses6"),
    ("midirelay", "libasound2"),
    ("iso-send-check", "libraw1394-11"),
    ("pairmerge", "libglib2.0-0"),
    ("plugmsg", "liblo7"),
    ("fontbanks", "libstdc++6"),
]


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True, capture_output=True,
                          text=True).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = Install()
        cls.tmp = tempfile.TemporaryDirectory(prefix="sillage-deb-")
        r = subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                            "-B", cls.tmp.name], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = glob.glob(os.path.join(cls.tmp.name, "**", "*.deb"), recursive=True)
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.contents = {}
        for line in dpkg_deb("-c", cls.deb).splitlines():
            path = line.split(None, 5)[5].split(" -> ")[0]
            cls.contents[path[len("./"):]] = line[0]   # '-', 'l' or 'd'

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        cls.install.cleanup()

    def test_file_name_and_control_fields(self):
        self.assertRegex(os.path.basename(self.deb), r"^sillage_\d+\.\d+\.\d+_amd64\.deb$")
        self.assertEqual(dpkg_deb("-f", self.deb, "Package").strip(), "sillage")
        self.assertEqual(dpkg_deb("-f", self.deb, "Architecture").strip(), "amd64")
        self.assertEqual(dpkg_deb("-f", self.deb, "Section").strip(), "sound")

    def test_holds_exactly_what_the_install_puts_in_place(self):
        files = {p for p, kind in self.contents.items() if kind != "d"}
        self.assertEqual(files, {"usr/" + p for p in self.install.files()})

    def test_programs_pages_libraries_headers_and_externals(self):
        expected = []
        for prog in self.install.programs():
            expected += [f"usr/bin/{prog}", f"usr/share/man/man1/{prog}.1.gz"]
        if os.path.exists(self.install.path("include", "vorel-resampler")):
            expected += ["usr/include/vorel-resampler/resampler.h",
                         "usr/include/vorel-resampler/vresampler.h",
                         "usr/lib/libvorel-resampler.so.2.0.0",
                         "usr/lib/pkgconfig/vorel-resampler.pc",
                         "usr/lib/cmake/vorel-resampler/vorel-resamplerConfig.cmake"]
        externals = [f for f in os.listdir(self.install.path(PD_DIR))
                     if f.endswith(".pd_linux")] if os.path.isdir(self.install.path(PD_DIR)) else []
        for ext in externals:
            cls = ext[:-len(".pd_linux")]
            # Debian's Pd searches /usr/lib/pd/extra.
            expected += [f"usr/lib/pd/extra/sillage/{ext}", f"usr/lib/pd/extra/sillage/{cls}-help.pd"]
        expected += ["usr/share/doc/sillage/copyright", "usr/share/doc/sillage/changelog.gz"]
        for path in expected:
            self.assertIn(path, self.contents)

    def test_binaries_are_stripped(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["dpkg-deb", "-x", self.deb, d], check=True)
            for prog in self.install.programs():
                out = subprocess.run(["file", "-b", os.path.join(d, "usr", "bin", prog)],
                                     capture_output=True, text=True).stdout
                self.assertIn("stripped", out)
                self.assertNotIn("not stripped", out, prog)

    def test_dependencies_come_from_the_binaries(self):
        depends = dpkg_deb("-f", self.deb, "Depends")
        self.assertRegex(depends, r"\blibc6 \(>= [\d.]+\)")
        programs = set(self.install.programs())
        for prog, package in LIBRARY_PACKAGES:
            if prog in programs:
                with self.subTest(program=prog):
                    self.assertRegex(depends, rf"\b{re.escape(package)}")

    def test_shared_library_is_declared(self):
        if "usr/lib/libvorel-resampler.so.2.0.0" not in self.contents:
            self.skipTest("the resampler family is not built")
        shlibs = dpkg_deb("-I", self.deb, "shlibs")
        self.assertRegex(shlibs, r"(?m)^libvorel-resampler 2 sillage")
        self.assertIn("ldconfig", dpkg_deb("-I", self.deb, "triggers"))

    def test_lintian_reports_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        if os.environ.get("SANITIZE") == "1":
            self.skipTest("a sanitized build is not what ships")
        r = subprocess.run(["lintian", "--no-tag-display-limit", self.deb],
                           capture_output=True, text=True)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
