#!/usr/bin/python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Benchmark: echoline~ against the same work done with vanilla Pd objects.

Each run is the real `pd` in batch mode computing 60 s of audio at 44100 Hz
with N instances (default 32) fed a noise input, a delay swept between 100
and 300 ms by a slow sine and a feedback gain of 0.5:

  echoline~ 1000                   one object per instance
  delwrite~ / vd~ / *~ / +~        Pd's own variable delay with a feedback loop

A run with the sources alone is subtracted, and the figure printed is
nanoseconds per instance per sample, with the ratio to the vanilla chain.

  bench.py [PD_EXTERNALS_DIR] [N]    (pd from $PD_PROGRAM or PATH)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))

from pdbench import Patch, against_vanilla  # noqa: E402

SR = 44100
SECONDS = 60


def sources(p):
    """Input, delay (ms) and feedback signals shared by every instance."""
    noise = p.obj("noise~")
    lfo = p.obj("osc~ 0.3")
    depth = p.obj("*~ 100")
    delay = p.obj("+~ 200")
    fb = p.obj("sig~ 0.5")
    p.connect(lfo, 0, depth, 0)
    p.connect(depth, 0, delay, 0)
    return noise, delay, fb


def echoline_patch(n):
    p = Patch()
    noise, delay, fb = sources(p)
    for _ in range(n):
        e = p.obj("echoline~ 1000")
        p.connect(noise, 0, e, 0)
        p.connect(delay, 0, e, 1)
        p.connect(fb, 0, e, 2)
    p.run_for(SR * SECONDS)
    return p.text()


def vanilla_patch(n):
    p = Patch()
    noise, delay, fb = sources(p)
    for i in range(n):
        mix = p.obj("+~")
        w = p.obj(f"delwrite~ bench{i} 1000")
        r = p.obj(f"vd~ bench{i}")
        g = p.obj("*~")
        p.connect(noise, 0, mix, 0)
        p.connect(mix, 0, w, 0)
        p.connect(delay, 0, r, 0)
        p.connect(r, 0, g, 0)
        p.connect(fb, 0, g, 1)
        p.connect(g, 0, mix, 1)
    p.run_for(SR * SECONDS)
    return p.text()


def main():
    against_vanilla(sys.argv, "modulated delay with feedback 0.5", ("echoline~ 1000", echoline_patch),
                    ("delwrite~/vd~/*~/+~ 1000", vanilla_patch), SR, SECONDS)


if __name__ == "__main__":
    main()
