#!/usr/bin/python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Makes the Debian packages from a configured and built CMake tree: copies
the debian/ folder CMake prepared into a scratch source folder, runs
dpkg-buildpackage there (which installs the build under /usr and splits it),
and moves the .deb files into the output folder."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build-dir", required=True, help="the CMake build folder")
    ap.add_argument("--debian-dir", required=True, help="the debian/ folder CMake prepared")
    ap.add_argument("--out-dir", required=True, help="where the .deb files go")
    args = ap.parse_args()

    os.makedirs(args.out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="sillage-debs-", dir=args.out_dir) as work:
        src = os.path.join(work, "sillage")
        shutil.copytree(args.debian_dir, os.path.join(src, "debian"), symlinks=True)
        env = dict(os.environ, SILLAGE_BUILD_DIR=os.path.abspath(args.build_dir),
                   DEB_BUILD_OPTIONS="nocheck")
        # -d: the build is done, so build dependencies are not looked up again.
        r = subprocess.run(["dpkg-buildpackage", "-b", "-uc", "-us", "-d"], cwd=src, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            sys.stderr.write(r.stdout)
            sys.exit(f"make_debs: dpkg-buildpackage failed with status {r.returncode}")
        debs = sorted(glob.glob(os.path.join(work, "*.deb")))
        for deb in debs:
            dest = os.path.join(args.out_dir, os.path.basename(deb))
            shutil.move(deb, dest)
            print(dest)


if __name__ == "__main__":
    main()
