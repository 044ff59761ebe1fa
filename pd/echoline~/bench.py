#!/usr/bin/python3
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
import subprocess
import sys
import tempfile
import time

SR = 44100
SECONDS = 60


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
    base = run(echoline_patch(0), externals)
    per = n * SR * SECONDS / 1e9
    ours = (run(echoline_patch(n), externals) - base) / per
    vanilla = (run(vanilla_patch(n), externals) - base) / per
    print(f"{n} instances, {SECONDS} s of audio at {SR} Hz, modulated delay with feedback 0.5")
    print(f"echoline~ 1000              {ours:6.2f} ns per instance per sample")
    print(f"delwrite~/vd~/*~/+~ 1000    {vanilla:6.2f} ns per instance per sample")
    print(f"ratio vanilla / echoline~   {vanilla / ours:6.2f}")


if __name__ == "__main__":
    main()
