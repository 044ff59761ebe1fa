#!/usr/bin/python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Benchmark: grainshift~ against the granular transposer a user would
otherwise patch from vanilla Pd objects.

Each run is the real `pd` in batch mode computing 60 s of audio at 44100 Hz
with N instances (default 32) fed a noise input and an increment swept
between 0.5 and 1.5 by a slow sine:

  grainshift~ 2048     one object per instance
  vanilla              delwrite~, a phasor~ and three taps, each a vd~
                       read weighted by a raised-cosine window (wrap~, cos~)
                       a third of a period apart, summed

A run with the sources alone is subtracted, and the figure printed is
nanoseconds per instance per sample, with the ratio to the vanilla patch.

  bench.py [PD_EXTERNALS_DIR] [N]    (pd from $PD_PROGRAM or PATH)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))

from pdbench import Patch, against_vanilla  # noqa: E402

SR = 44100
SECONDS = 60
WINDOW_MS = 2048 * 1000 / SR


def sources(p):
    """Input and increment signals shared by every instance, and the
    phasor frequency the vanilla taps need for that increment."""
    noise = p.obj("noise~")
    lfo = p.obj("osc~ 0.2")
    depth = p.obj("*~ 0.5")
    incr = p.obj("+~ 1")
    p.connect(lfo, 0, depth, 0)
    p.connect(depth, 0, incr, 0)
    neg = p.obj("*~ -1")
    one = p.obj("+~ 1")
    freq = p.obj(f"*~ {1000 / WINDOW_MS}")
    p.connect(incr, 0, neg, 0)
    p.connect(neg, 0, one, 0)
    p.connect(one, 0, freq, 0)
    return noise, incr, freq


def grainshift_patch(n):
    p = Patch()
    noise, incr, _ = sources(p)
    for _ in range(n):
        g = p.obj("grainshift~ 2048")
        p.connect(noise, 0, g, 0)
        p.connect(incr, 0, g, 1)
    p.run_for(SR * SECONDS)
    return p.text()


def vanilla_patch(n):
    p = Patch()
    noise, _, freq = sources(p)
    for i in range(n):
        w = p.obj(f"delwrite~ shift{i} {4 * WINDOW_MS}")
        p.connect(noise, 0, w, 0)
        ph = p.obj("phasor~")
        p.connect(freq, 0, ph, 0)
        taps = []
        for j in range(3):
            off = p.obj(f"+~ {j / 3}")
            wrap = p.obj("wrap~")
            ms = p.obj(f"*~ {WINDOW_MS}")
            rd = p.obj(f"vd~ shift{i}")
            cos = p.obj("cos~")
            half = p.obj("*~ -0.5")
            win = p.obj("+~ 0.5")
            mul = p.obj("*~")
            p.connect(ph, 0, off, 0)
            p.connect(off, 0, wrap, 0)
            p.connect(wrap, 0, ms, 0)
            p.connect(ms, 0, rd, 0)
            p.connect(wrap, 0, cos, 0)
            p.connect(cos, 0, half, 0)
            p.connect(half, 0, win, 0)
            p.connect(rd, 0, mul, 0)
            p.connect(win, 0, mul, 1)
            taps.append(mul)
        s1 = p.obj("+~")
        s2 = p.obj("+~")
        p.connect(taps[0], 0, s1, 0)
        p.connect(taps[1], 0, s1, 1)
        p.connect(s1, 0, s2, 0)
        p.connect(taps[2], 0, s2, 1)
    p.run_for(SR * SECONDS)
    return p.text()


def main():
    against_vanilla(sys.argv, "increment swept from 0.5 to 1.5", ("grainshift~ 2048", grainshift_patch),
                    ("vanilla 3-tap transposer", vanilla_patch), SR, SECONDS)


if __name__ == "__main__":
    main()
