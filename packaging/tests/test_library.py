# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The resampler library as another program uses it: installed into a scratch
prefix as a versioned shared object with headers, then a small outside program
is built against it through pkg-config and through find_package, and run."""

import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

from installed import Install, CMAKE

HERE = os.path.dirname(os.path.abspath(__file__))
OUTSIDE = os.path.join(HERE, "outside")
CXX = os.environ.get("CXX", "c++")
FLAGS = shlex.split(os.environ.get("OUTSIDE_FLAGS", ""))


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout


class Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = Install()
        cls.libdir = os.path.dirname(glob.glob(cls.install.path("**", "libvorel-resampler.so"),
                                               recursive=True)[0])
        cls.work = tempfile.TemporaryDirectory(prefix="outside-")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()
        cls.install.cleanup()

    def soname(self):
        return os.readlink(os.path.join(self.libdir, "libvorel-resampler.so"))

    def check_program(self, exe):
        needed = run(["readelf", "-d", exe])
        self.assertIn(f"[{self.soname()}]", needed)
        env = dict(os.environ, LD_LIBRARY_PATH=self.libdir)
        out = run([exe], env=env)
        self.assertIn("Resampler 48000 frames", out)
        self.assertIn("VResampler 22050 frames", out)
        self.assertIn("44056 -> 48000: 48000 frames", out)

    def test_versioned_shared_object(self):
        lib = os.path.join(self.libdir, "libvorel-resampler.so")
        soname = self.soname()
        self.assertRegex(soname, r"^libvorel-resampler\.so\.\d+$")
        self.assertRegex(os.readlink(os.path.join(self.libdir, soname)),
                         rf"^{re.escape(soname)}\.\d+\.\d+$")
        self.assertIn(f"Library soname: [{soname}]", run(["readelf", "-d", lib]))
        # Where Debian's linker and pkg-config look, so the .pc serves cross builds.
        self.assertTrue(self.libdir.endswith(os.path.join("lib", "x86_64-linux-gnu")), self.libdir)
        # The two classes' headers and nothing of the inside, which may then
        # change without touching the binary interface.
        self.assertEqual(sorted(os.listdir(self.install.path("include", "vorel-resampler"))),
                         ["resampler.h", "vresampler.h"])

    def test_build_through_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "vorel-resampler"], env=env))
        exe = os.path.join(self.work.name, "convert-pc")
        run([CXX, "-std=c++17", *FLAGS, os.path.join(OUTSIDE, "convert.cpp"), "-o", exe, *flags])
        self.check_program(exe)

    def test_build_through_find_package(self):
        build = os.path.join(self.work.name, "cmake-build")
        run([CMAKE, "-S", OUTSIDE, "-B", build, f"-DCMAKE_PREFIX_PATH={self.install.prefix}",
             f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_CXX_FLAGS={' '.join(FLAGS)}"])
        run([CMAKE, "--build", build])
        self.check_program(os.path.join(build, "convert"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
