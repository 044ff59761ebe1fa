# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Speed of harmtrain~, curvemap~, warpsine~ and offsetcut~ beside Pd's own
objects doing comparable work, in the real pd in batch mode.

    /usr/bin/python3 pd/bench/oscshape_bench.py [build folder] [seconds] [object]

Each patch runs INSTANCES copies of one object (or of its vanilla
counterpart) on shared inputs, as fast as pd can, once for `seconds` of
audio at 44100 Hz and once for a quarter of that: the difference leaves out
pd's start and the objects' creation (curvemap~ builds its table then). The
same is done for the inputs alone, and subtracted. Each run is the best of
REPEATS, in CPU time of pd; figures are ns per instance per sample.

Last, the time curvemap~ takes to rebuild its table for a list of 256
positive weights (inside its "list" method, on Pd's scheduler thread), as
measured by Pd's [realtime] around the message: the best of REBUILDS."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))

from pdbench import cpu_time, ns_per_sample  # noqa: E402
from pdharness import Session  # noqa: E402

# Few enough that the instances' own tables (64 KB to 256 KB each) share
# the caches as in a patch, many enough to measure.
INSTANCES = 16
REPEATS = 5
SR = 44100


def osc_sum(count):
    """`count` osc~ at the harmonics of 220 Hz, summed."""
    def make(c, _):
        last = None
        for h in range(1, count + 1):
            o = c.obj(f"osc~ {220 * h}")
            if last is not None:
                s = c.obj("+~")
                c.wire((last, 0, s, 0), (o, 0, s, 1))
                o = s
            last = o
    return make


def harmtrain(args):
    def make(c, _):
        o = c.obj(f"harmtrain~ {args}")
        c.send(o, "0.3", inlet=1)
    return make


def one(text):
    def make(c, src):
        o = c.obj(text)
        if src is not None:
            c.connect(src, 0, o, 0)
    return make


def warpsine(c, _):
    o = c.obj("warpsine~")
    c.send(o, "220")
    c.send(o, "3", inlet=1)


def hip_chain(c, src):
    last = src
    for _ in range(3):
        h = c.obj("hip~ 9.2")
        c.connect(last, 0, h, 0)
        last = h


def sine_input(c):
    return c.obj("osc~ 100")


def index_input(c):
    """osc~ scaled to the indices of a 65536-point table."""
    o = c.obj("osc~ 100")
    m = c.obj("*~ 32767")
    a = c.obj("+~ 32768")
    c.wire((o, 0, m, 0), (m, 0, a, 0))
    return a


def own_table_reader(c, src):
    """tabread~ on a 65536-point table of its own, as each curvemap~ has."""
    name = f"bench-table-{len(c.lines)}"
    c.obj(f"table {name} 65536")
    r = c.obj(f"tabread~ {name}")
    c.connect(src, 0, r, 0)


def noise_input(c):
    return c.obj("noise~")


def burst_input(c):
    """Quiet noise for 100 ms, then silence: the filters' state decays into
    subnormal numbers within the first seconds of the run."""
    n = c.obj("noise~")
    g = c.obj("*~ 1e-30")
    c.connect(n, 0, g, 0)
    c.send(g, "0", block=69, inlet=1)
    return g


REBUILDS = 7


def rebuild_ms():
    """Milliseconds of the best of REBUILDS rebuilds for 256 weights."""
    s = Session(sr=SR)
    c = s.case(blocks=REBUILDS + 1)
    o = c.obj("curvemap~")
    split, clock = c.obj("t b a b"), c.obj("realtime")
    c.wire((split, 2, clock, 0), (split, 1, o, 0), (split, 0, clock, 1))
    weights = " ".join(f"{1 / (k + 1):.6g}" for k in range(256))
    for b in range(REBUILDS):
        c.send(split, f"list {weights}", block=b)
    times = c.capture_floats(clock)
    return float(min(s.run(timeout=600)[times]))


def run(seconds, make_input, make_object):
    s = Session(sr=SR)
    c = s.case(blocks=int(seconds * SR) // 64)
    src = make_input(c) if make_input else None
    if make_object:
        for _ in range(INSTANCES):
            make_object(c, src)
    return cpu_time(lambda: s.run(timeout=600))


def best(seconds, make_input, make_object):
    return min(run(seconds, make_input, make_object) for _ in range(REPEATS))


def slope(seconds, make_input, make_object):
    """Seconds of wall time per second of audio, start-up left out."""
    return (best(seconds, make_input, make_object) - best(seconds / 4, make_input, make_object)) / (0.75 * seconds)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    os.environ.setdefault("PD_EXTERNALS_DIR", os.path.join(os.path.abspath(build), "pd-externals"))
    rows = [
        ("harmtrain~ 220 8", None, harmtrain("220 8"), "8 osc~ summed", None, osc_sum(8)),
        # 32 harmonics: at 5 kHz all from the 9th on lie above the sample
        # rate, and at 1e30 Hz every phase step is enormous.
        ("harmtrain~ 50 32", None, harmtrain("50 32"), "32 osc~ summed", None, osc_sum(32)),
        ("harmtrain~ 5000 32", None, harmtrain("5000 32"), "32 osc~ summed", None, osc_sum(32)),
        ("harmtrain~ 1e30 32", None, harmtrain("1e30 32"), "32 osc~ summed", None, osc_sum(32)),
        ("curvemap~", sine_input, one("curvemap~"), "tabread~, 65536 points", index_input,
         own_table_reader),
        ("warpsine~", None, warpsine, "osc~", None, one("osc~ 220")),
        ("offsetcut~ (noise)", noise_input, one("offsetcut~"), "3 hip~ in series", noise_input, hip_chain),
        ("offsetcut~ (silent, decaying)", burst_input, one("offsetcut~"), "3 hip~ in series",
         burst_input, hip_chain),
    ]
    bases, vanilla = {}, {}
    print(f"{INSTANCES} instances, {seconds:g} s of audio at {SR} Hz, best of {REPEATS} runs")
    print(f"{'object':34} {'ns':>6}   {'vanilla':26} {'ns':>6}   ratio")
    for name, inp, obj, vname, vinp, vobj in rows:
        if not name.startswith(only):
            continue
        cost = []
        for i, o, key in ((inp, obj, name), (vinp, vobj, vname)):
            if key in vanilla:
                cost.append(vanilla[key])
                continue
            if i not in bases:
                bases[i] = slope(seconds, i, None)
            cost.append(ns_per_sample(slope(seconds, i, o) - bases[i], INSTANCES, SR))
            if o is vobj:
                vanilla[key] = cost[-1]
        print(f"{name:34} {cost[0]:6.2f}   {vname:26} {cost[1]:6.2f}   {cost[0] / cost[1]:5.2f}")
    if not only or only == "rebuild":
        print(f"curvemap~ table rebuild for a list of 256 weights: {rebuild_ms():.0f} ms"
              f" (best of {REBUILDS})")


if __name__ == "__main__":
    main()
