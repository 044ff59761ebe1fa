# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Runs the bundle's plugins through lilv's own tools (lv2ls, lv2info,
lv2apply) and through our small lilv host lv2run, and compares their output
with the Pd objects' output from pdharness to the bit.

Environment (set by CMake): LV2_PATH (the build's bundle folder), LV2RUN
(our host), LV2_PRELOAD (sanitizer runtimes for lilv's uninstrumented tools
when the library is instrumented), and pdharness's own variables."""

import os
import subprocess
import tempfile

import numpy as np

from pdharness import read_wav_float, write_wav_float

BUNDLE_PATH = os.environ.get("LV2_PATH", "")
# lilv learns the class names and unit vocabulary from the system's lv2 specs.
SEARCH_PATH = BUNDLE_PATH + ":/usr/lib/lv2"


def tool_env():
    env = dict(os.environ, LV2_PATH=SEARCH_PATH)
    if os.environ.get("LV2_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["LV2_PRELOAD"]
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def run_tool(args, timeout=120):
    """(status, stdout, stderr) of one of lilv's tools or of lv2run."""
    p = subprocess.run(args, env=tool_env(), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


class Scratch:
    """A temporary folder for the files handed to the tools."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lv2test-")
        self.n = 0

    def path(self, suffix):
        self.n += 1
        return os.path.join(self.dir, f"f{self.n}{suffix}")

    def cleanup(self):
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)


def fmt(v):
    return repr(float(np.float32(v)))


def lv2apply(scratch, uri, x, controls, sr=44100):
    """lv2apply on a mono float WAVE file of `x` (one frame per run)."""
    src, dst = scratch.path(".wav"), scratch.path(".wav")
    write_wav_float(src, x, sr)
    args = ["lv2apply", "-i", src, "-o", dst]
    for sym, v in controls.items():
        args += ["-c", sym, fmt(v)]
    status, out, err = run_tool(args + [uri])
    if status != 0:
        raise AssertionError(f"lv2apply {uri} {controls}: status {status}\n{out}{err}")
    return read_wav_float(dst)


def lv2run(scratch, uri, controls, x=None, n=None, block=64, sr=44100, changes=(), worker=False,
           bench=0):
    """Our host: the output samples, or with bench > 0 the ns per sample."""
    args = [os.environ["LV2RUN"], uri, "-r", str(sr), "-b", str(block)]
    if x is not None:
        src = scratch.path(".f32")
        np.asarray(x, dtype="<f4").tofile(src)
        args += ["-i", src]
    else:
        args += ["-n", str(n)]
    for sym, v in controls.items():
        args += ["-c", sym, fmt(v)]
    for frame, sym, v in changes:
        args += ["-s", str(frame), sym, fmt(v)]
    if worker:
        args.append("-w")
    if bench:
        args += ["--bench", str(bench)]
    else:
        dst = scratch.path(".f32")
        args += ["-o", dst]
    status, out, err = run_tool(args, timeout=300)
    if status != 0:
        raise AssertionError(f"lv2run {uri} {controls}: status {status}\n{out}{err}")
    if bench:
        return float(out.split()[1])
    return np.fromfile(dst, dtype="<f4")


def as_pd_records(y):
    """What the harness's capture keeps of a signal: tabwrite~ writes 0 for
    every finite sample that Pd's PD_BIGORSMALL test catches (magnitudes
    below 2^-63 or from 2^64 up, zeros of either sign), and every NaN is
    one NaN."""
    y = np.array(y, dtype=np.float32)
    top = y.view(np.uint32) & 0x60000000
    y[np.isfinite(y) & ((top == 0) | (top == 0x60000000))] = 0
    y[np.isnan(y)] = np.nan
    return y


def first_difference(a, b):
    """Index of the first sample where `a` and `b` differ in their bits as
    Pd records them, or None; a length difference counts at the shorter end."""
    a, b = as_pd_records(a), as_pd_records(b)
    n = min(len(a), len(b))
    ne = np.nonzero(a[:n].view(np.uint32) != b[:n].view(np.uint32))[0]
    if len(ne):
        return int(ne[0])
    return None if len(a) == len(b) else n
