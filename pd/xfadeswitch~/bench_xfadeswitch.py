# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Benchmark: xfadeswitch~ with 8 inputs while fading, beside the same
equal-power fade built from Pd's own objects (line~, cos~, *~, +~), in the
real pd in batch mode. Prints ns per instance per sample and the ratio.

    bench_xfadeswitch.py [--quick]

Each figure is the wall time of a pd run with M instances minus that of the
same patch without them (the eight sources, start-up and exit), divided by
M and the number of samples; the best of several runs is kept. --quick
runs once, briefly, to show that the benchmark works."""

import sys

from pdbench import Patch, ns_per_sample, row, wall_time
from pdharness import Session


def patch(kind, instances, samples):
    p = Patch()
    lb = p.run_for(samples)
    sources = [p.obj(f"osc~ {110 * (k + 1)}") for k in range(8)]
    # Every instance fades from input 0 to input 1 over 10 s: all the run.
    for _ in range(instances):
        if kind == "xfadeswitch":
            x = p.obj("xfadeswitch~ 8 10000")
            for k, src in enumerate(sources):
                p.connect(src, 0, x, k)
            m = p.msg("channel 1")
            p.connect(m, 0, x, 0)
            p.connect(lb, 0, m, 0)
        elif kind == "vanilla":
            # Gains cos(pi/2 r) for the old input and sin(pi/2 r) for the new
            # one, with cos~ taking turns: r / 4 and r / 4 - 1/4.
            ramp = p.obj("line~")
            m = p.msg("0 \\, 0.25 10000")
            p.connect(m, 0, ramp, 0)
            p.connect(lb, 0, m, 0)
            shift = p.obj("-~ 0.25")
            g_old, g_new = p.obj("cos~"), p.obj("cos~")
            a, b, s = p.obj("*~"), p.obj("*~"), p.obj("+~")
            p.connect(ramp, 0, g_old, 0)
            p.connect(ramp, 0, shift, 0)
            p.connect(shift, 0, g_new, 0)
            p.connect(sources[0], 0, a, 0)
            p.connect(g_old, 0, a, 1)
            p.connect(sources[1], 0, b, 0)
            p.connect(g_new, 0, b, 1)
            p.connect(a, 0, s, 0)
            p.connect(b, 0, s, 1)
        elif kind == "vanilla8":
            # The same job for any pair of 8 inputs: each input has its own
            # gain sin(pi/2 r), as cos~ of r / 4 - 1/4, summed at one inlet.
            total = p.obj("*~ 1")
            for k, src in enumerate(sources):
                ramp, gain, mul = p.obj("line~"), p.obj("cos~"), p.obj("*~")
                start = {0: "0 \\, -0.25 10000", 1: "-0.25 \\, 0 10000"}.get(k, "-0.25")
                m = p.msg(start)
                p.connect(m, 0, ramp, 0)
                p.connect(lb, 0, m, 0)
                p.connect(ramp, 0, gain, 0)
                p.connect(src, 0, mul, 0)
                p.connect(gain, 0, mul, 1)
                p.connect(mul, 0, total, 0)
    return p.text()


def main():
    quick = "--quick" in sys.argv[1:]
    instances, seconds, repeats = (8, 0.5, 1) if quick else (64, 10, 5)
    session = Session(sr=44100)
    samples = int(seconds * session.sr)
    try:
        best = {}
        for _ in range(repeats):
            for kind in ("none", "xfadeswitch", "vanilla", "vanilla8"):
                t = wall_time(session, patch(kind, 0 if kind == "none" else instances, samples), kind)
                best[kind] = min(best.get(kind, t), t)
    finally:
        session.cleanup()
    per = {k: ns_per_sample(max(best[k] - best["none"], 0.0), instances, samples)
           for k in ("xfadeswitch", "vanilla", "vanilla8")}
    print(f"{instances} instances, 8 inputs, fading, {seconds} s at 44100 Hz, best of {repeats}")
    rows = [("xfadeswitch~ 8", "xfadeswitch"),
            ("vanilla, one fixed pair: line~ -~ 2 cos~ 2 *~ +~", "vanilla"),
            ("vanilla, any of 8: 8 x (line~ cos~ *~), summed", "vanilla8")]
    for label, k in rows:
        ratio = per["xfadeswitch"] / per[k] if k != "xfadeswitch" and per[k] > 0 else None
        row(label, per[k], width=52, ratio=ratio)


if __name__ == "__main__":
    main()
