#!/usr/bin/env python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Makes the .dek archive Pd's "Find externals" installer takes: a zip holding
one folder named after the library with every external and help patch, as
`cmake --install` lays them out. Prints the archive's path."""

import argparse
import os
import subprocess
import sys
import tempfile
import zipfile


def make_dek(build_dir, pd_dir, name, version, arch, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    dek = os.path.join(out_dir, f"{name}[v{version}]({arch}).dek")
    with tempfile.TemporaryDirectory(prefix="dek-stage-") as stage:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", stage],
                       check=True, stdout=subprocess.DEVNULL)
        src = os.path.join(stage, pd_dir)
        files = sorted(os.listdir(src))
        if not files:
            sys.exit(f"make_dek: nothing installed in {pd_dir}")
        tmp = dek + ".part"
        with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
            top = zipfile.ZipInfo(name + "/", (2026, 1, 1, 0, 0, 0))
            top.external_attr = (0o40755 << 16) | 0x10
            z.writestr(top, "")
            for f in files:
                path = os.path.join(src, f)
                info = zipfile.ZipInfo(f"{name}/{f}", (2026, 1, 1, 0, 0, 0))
                info.external_attr = os.stat(path).st_mode << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as fh:
                    z.writestr(info, fh.read())
        os.replace(tmp, dek)
    return dek


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    for opt in ("--build-dir", "--pd-dir", "--name", "--version", "--arch", "--out-dir"):
        ap.add_argument(opt, required=True)
    a = ap.parse_args()
    print(make_dek(a.build_dir, a.pd_dir, a.name, a.version, a.arch, a.out_dir))


if __name__ == "__main__":
    main()
