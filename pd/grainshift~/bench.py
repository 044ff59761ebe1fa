#!/usr/bin/python3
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
import subprocess
import sys
import tempfile
import time

SR = 44100
SECONDS = 60
WINDOW_MS = 2048 * 1000 / SR


class Patch:
    def __init__(self):
        self.lines, self.n = ["#N canvas 0 0 800 600 12;"], 0

    def obj(self, text):
        self.lines.append(f"#X obj 10 {10 + self.n} {text};")
        self.n += 1
        return self.n - 1

    def msg(self, text):
        self.lines.append(f"#X msg 10 {10 + self.n} {text};")
        self.n += 1
        return self.n - 1

    def connect(self, a, outlet, b, inlet):
        self.lines.append(f"#X connect {a} {outlet} {b} {inlet};")

    def text(self):
        lb = self.obj("loadbang")
        on = self.msg("\\; pd dsp 1")
        wait = self.obj(f"delay {SECONDS * 1000}")
        off = self.msg("\\; pd quit")
        self.connect(lb, 0, on, 0)
        self.connect(lb, 0, wait, 0)
        self.connect(wait, 0, off, 0)
        return "\n".join(self.lines) + "\n"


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
    return p.text()


def run(text, externals, repeats=3):
    """Best wall time of `repeats` runs of the patch."""
    pd = os.environ.get("PD_PROGRAM", "pd")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bench.pd")
        with open(path, "w") as f:
            f.write(text)
        best = None
        for _ in range(repeats):
            t0 = time.perf_counter()
            subprocess.run([pd, "-nogui", "-nosound", "-batch", "-noprefs", "-r", str(SR),
                            "-path", externals, "-open", path],
                           check=True, capture_output=True)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        return best


def main():
    externals = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("PD_EXTERNALS_DIR", "")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    base = run(grainshift_patch(0), externals)
    per = n * SR * SECONDS / 1e9
    ours = (run(grainshift_patch(n), externals) - base) / per
    vanilla = (run(vanilla_patch(n), externals) - base) / per
    print(f"{n} instances, {SECONDS} s of audio at {SR} Hz, increment swept from 0.5 to 1.5")
    print(f"grainshift~ 2048            {ours:6.2f} ns per instance per sample")
    print(f"vanilla 3-tap transposer    {vanilla:6.2f} ns per instance per sample")
    print(f"ratio vanilla / grainshift~ {vanilla / ours:6.2f}")


if __name__ == "__main__":
    main()
