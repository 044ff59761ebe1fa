# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The .dek archive for Pd's "Find externals": its name, one folder named after
the library holding every installed external with its help patch, and, once
unpacked, every help patch opening in `pd -batch` from that folder with no
error (the same check as the build tree's help-patch test)."""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

from installed import Install, BUILD_DIR

HERE = os.path.dirname(os.path.abspath(__file__))
NAME, VERSION, ARCH = os.environ["DEK_NAME"], os.environ["DEK_VERSION"], os.environ["DEK_ARCH"]
PD_TESTING = os.environ["PD_TESTING_DIR"]


class DekArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="sillage-dek-")
        out = subprocess.run(
            [sys.executable, os.path.join(HERE, "..", "make_dek.py"), "--build-dir", BUILD_DIR,
             "--pd-dir", os.environ["PD_INSTALL_DIR"], "--name", NAME, "--version", VERSION,
             "--arch", ARCH, "--out-dir", cls.tmp.name],
            check=True, capture_output=True, text=True).stdout
        cls.dek = out.strip()
        cls.unpacked = os.path.join(cls.tmp.name, "unpacked")
        subprocess.run(["unzip", "-q", cls.dek, "-d", cls.unpacked], check=True)
        cls.folder = os.path.join(cls.unpacked, NAME)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_name_carries_library_version_and_architecture(self):
        self.assertEqual(os.path.basename(self.dek), f"{NAME}[v{VERSION}]({ARCH}).dek")
        self.assertTrue(zipfile.is_zipfile(self.dek))

    def test_one_folder_with_the_installed_externals_and_help_patches(self):
        self.assertEqual(os.listdir(self.unpacked), [NAME])
        install = Install()
        try:
            expected = sorted(os.listdir(install.path(os.environ["PD_INSTALL_DIR"])))
        finally:
            install.cleanup()
        files = sorted(os.listdir(self.folder))
        self.assertEqual(files, expected)
        externals = [f[:-len(".pd_linux")] for f in files if f.endswith(".pd_linux")]
        self.assertTrue(externals)
        for cls in externals:
            self.assertIn(f"{cls}-help.pd", files)

    def test_help_patches_open_from_the_unpacked_folder(self):
        patches = sorted(os.path.join(self.folder, f) for f in os.listdir(self.folder)
                         if f.endswith("-help.pd"))
        env = dict(os.environ, PYTHONPATH=PD_TESTING, PD_EXTERNALS_DIR=self.folder)
        r = subprocess.run([sys.executable, os.path.join(PD_TESTING, "test_help_patches.py"),
                            *patches], env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
