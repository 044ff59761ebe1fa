"""Benchmark: xfadeswitch~ with 8 inputs while fading, beside the same
equal-power fade built from Pd's own objects (line~, cos~, *~, +~), in the
real pd in batch mode. Prints ns per instance per sample and the ratio.

    bench_xfadeswitch.py [--quick]

Each figure is the wall time of a pd run with M instances minus that of the
same patch without them (the eight sources, start-up and exit), divided by
M and the number of samples; the best of several runs is kept. --quick
runs once, briefly, to show that the benchmark works."""

import subprocess
import sys
import time

from pdharness import Session


def patch(kind, instances, samples):
    boxes, wires = [], []

    def box(text, kind="obj"):
        boxes.append(f"#X {kind} 10 {10 + 20 * len(boxes)} {text};")
        return len(boxes) - 1

    def connect(a, outlet, b, inlet):
        wires.append(f"#X connect {a} {outlet} {b} {inlet};")

    lb = box("loadbang")
    box("\\; pd dsp 1", "msg")
    connect(lb, 0, 1, 0)
    stop = box(f"delay {samples} 1 samp")
    connect(lb, 0, stop, 0)
    connect(stop, 0, box("\\; pd quit", "msg"), 0)
    sources = [box(f"osc~ {110 * (k + 1)}") for k in range(8)]
    # Every instance fades from input 0 to input 1 over 10 s: all the run.
    for _ in range(instances):
        if kind == "xfadeswitch":
            x = box("xfadeswitch~ 8 10000")
            for k, src in enumerate(sources):
                connect(src, 0, x, k)
            m = box("channel 1", "msg")
            connect(m, 0, x, 0)
            connect(lb, 0, m, 0)
        elif kind == "vanilla":
            # Gains cos(pi/2 r) for the old input and sin(pi/2 r) for the new
            # one, with cos~ taking turns: r / 4 and r / 4 - 1/4.
            ramp = box("line~")
            m = box("0 \\, 0.25 10000", "msg")
            connect(m, 0, ramp, 0)
            connect(lb, 0, m, 0)
            shift = box("-~ 0.25")
            g_old, g_new = box("cos~"), box("cos~")
            a, b, s = box("*~"), box("*~"), box("+~")
            connect(ramp, 0, g_old, 0)
            connect(ramp, 0, shift, 0)
            connect(shift, 0, g_new, 0)
            connect(sources[0], 0, a, 0)
            connect(g_old, 0, a, 1)
            connect(sources[1], 0, b, 0)
            connect(g_new, 0, b, 1)
            connect(a, 0, s, 0)
            connect(b, 0, s, 1)
        elif kind == "vanilla8":
            # The same job for any pair of 8 inputs: each input has its own
            # gain sin(pi/2 r), as cos~ of r / 4 - 1/4, summed at one inlet.
            total = box("*~ 1")
            for k, src in enumerate(sources):
                ramp, gain, mul = box("line~"), box("cos~"), box("*~")
                start = {0: "0 \\, -0.25 10000", 1: "-0.25 \\, 0 10000"}.get(k, "-0.25")
                m = box(start, "msg")
                connect(m, 0, ramp, 0)
                connect(lb, 0, m, 0)
                connect(ramp, 0, gain, 0)
                connect(src, 0, mul, 0)
                connect(gain, 0, mul, 1)
                connect(mul, 0, total, 0)
    return "\n".join(["#N canvas 0 0 800 600 12;"] + boxes + wires) + "\n"


def timed_run(session, kind, instances, samples):
    path = session.tmpfile(f"{kind}.pd")
    with open(path, "w") as f:
        f.write(patch(kind, instances, samples))
    start = time.perf_counter()
    proc = subprocess.run(session.command(path), env=session.env(), capture_output=True, text=True,
                          errors="replace", timeout=600)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0 or "error" in proc.stderr:
        raise SystemExit(f"pd failed on the {kind} patch:\n{proc.stderr[-3000:]}")
    return elapsed


def main():
    quick = "--quick" in sys.argv[1:]
    instances, seconds, repeats = (8, 0.5, 1) if quick else (64, 10, 5)
    session = Session(sr=44100)
    samples = int(seconds * session.sr)
    try:
        best = {}
        for _ in range(repeats):
            for kind in ("none", "xfadeswitch", "vanilla", "vanilla8"):
                t = timed_run(session, kind, 0 if kind == "none" else instances, samples)
                best[kind] = min(best.get(kind, t), t)
    finally:
        session.cleanup()
    per = {k: max(best[k] - best["none"], 0.0) / (instances * samples) * 1e9
           for k in ("xfadeswitch", "vanilla", "vanilla8")}
    print(f"{instances} instances, 8 inputs, fading, {seconds} s at 44100 Hz, best of {repeats}")
    rows = [("xfadeswitch~ 8", "xfadeswitch"),
            ("vanilla, one fixed pair: line~ -~ 2 cos~ 2 *~ +~", "vanilla"),
            ("vanilla, any of 8: 8 x (line~ cos~ *~), summed", "vanilla8")]
    for label, k in rows:
        ratio = f"  ratio {per['xfadeswitch'] / per[k]:5.2f}" if k != "xfadeswitch" and per[k] > 0 else ""
        print(f"{label:52s} {per[k]:7.2f} ns per instance per sample{ratio}")


if __name__ == "__main__":
    main()
